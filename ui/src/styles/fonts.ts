// The three font families, bundled with the pages: nothing is fetched from a font service.
// Only the faces the pages draw with: text at 400 (450 to 500 fall back to it) and 700 (600
// rounds up to it), italic at 400; the code face at 400, 500 and 600 (700 rounds down to it); the
// serif at 400, upright and italic. A weight added to the styles needs its face here.
import '@fontsource/lato/400.css';
import '@fontsource/lato/400-italic.css';
import '@fontsource/lato/700.css';
import '@fontsource/geist-mono/400.css';
import '@fontsource/geist-mono/500.css';
import '@fontsource/geist-mono/600.css';
import '@fontsource/instrument-serif/400.css';
import '@fontsource/instrument-serif/400-italic.css';
