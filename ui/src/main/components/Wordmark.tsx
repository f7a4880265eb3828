import wordmarkDark from '../../assets/wordmark-dark.svg';
import wordmarkLight from '../../assets/wordmark-light.svg';

/** The product's wordmark; the style sheet shows the image of the current theme. */
export function Wordmark({ height }: { height: number }) {
  const width = (height * 478.77) / 99.87;
  return (
    <span role="img" aria-label="Orvalquin" style={{ display: 'inline-flex', height }}>
      <img
        src={wordmarkLight}
        alt=""
        className="tqv-wordmark-light"
        style={{ display: 'block', height, width }}
        draggable={false}
      />
      <img
        src={wordmarkDark}
        alt=""
        className="tqv-wordmark-dark"
        style={{ display: 'none', height, width }}
        draggable={false}
      />
    </span>
  );
}
