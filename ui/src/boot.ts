// What the page address and the document say about the window this page is in.

export type WindowKind = 'main' | 'overlay';

/** Only the exact query value "overlay" selects the overlay; anything else is the main window. */
export function windowKind(search: string): WindowKind {
  return new URLSearchParams(search).get('window') === 'overlay' ? 'overlay' : 'main';
}

/** Marks the overlay's document so the style sheet makes it transparent and content-sized. */
export function markOverlayDocument(doc: Document): void {
  doc.documentElement.setAttribute('data-window', 'overlay');
  doc.body.setAttribute('data-window', 'overlay');
}
