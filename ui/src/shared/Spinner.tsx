/** A turning ring with an open top: the small waiting mark. */
export function Ring({ size, width, colour }: { size: number; width: number; colour: string }) {
  return (
    <span
      aria-hidden="true"
      style={{
        display: 'inline-block',
        flexShrink: 0,
        width: size,
        height: size,
        borderRadius: '50%',
        border: `${width}px solid ${colour}`,
        borderTopColor: 'transparent',
        animation: 'tqv-spin 0.8s linear infinite',
      }}
    />
  );
}

/**
 * The main window's busy mark: a faint full ring in the accent colour under a stronger quarter,
 * turning continuously. 24 px on full screens, 16 px inside buttons.
 */
export function Spinner({
  size = 20,
  label,
  colour = 'var(--accent)',
}: {
  size?: number;
  label?: string;
  colour?: string;
}) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 20 20"
      role={label ? 'status' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      style={{ flexShrink: 0, animation: 'tqv-spin 0.8s linear infinite' }}
    >
      <circle cx="10" cy="10" r="8" fill="none" stroke={colour} strokeOpacity="0.25" strokeWidth="2.5" />
      <path d="M10 2 A8 8 0 0 1 18 10" fill="none" stroke={colour} strokeWidth="2.5" strokeLinecap="round" />
    </svg>
  );
}

/** The centred spinner shown while the main window's module loads. */
export function PageSpinner() {
  return (
    <div className="flex h-full items-center justify-center" data-drag-region="">
      <Spinner size={24} label="Loading" />
    </div>
  );
}
