// The display name of the application a dictation went to, from its identifier: a table of the
// applications people dictate into most, then a guess from the identifier's last part. On this
// desktop the identifier is the window's class, so the table also knows the classes of the
// common Linux builds of a few of those applications.

const APP_NAMES: ReadonlyMap<string, string> = new Map([
  // chat and calls
  ['com.tinyspeck.slackmacgap', 'Slack'],
  ['Slack', 'Slack'],
  ['com.hnc.Discord', 'Discord'],
  ['discord', 'Discord'],
  ['com.apple.MobileSMS', 'Messages'],
  ['ru.keepcoder.Telegram', 'Telegram'],
  ['net.whatsapp.WhatsApp', 'WhatsApp'],
  ['com.microsoft.teams', 'Teams'],
  ['com.microsoft.teams2', 'Teams'],
  ['us.zoom.xos', 'Zoom'],
  // mail
  ['com.apple.mail', 'Mail'],
  ['com.google.Chrome.app.fmgjjmmmlfnkbppncabfkddbjimcfncm', 'Gmail'],
  ['it.bloop.airmail2', 'Airmail'],
  ['com.readdle.smartemail-Mac', 'Spark'],
  ['com.superhuman.electron', 'Superhuman'],
  // code editors
  ['com.microsoft.VSCode', 'VS Code'],
  ['Code', 'VS Code'],
  ['com.microsoft.VSCodeInsiders', 'VS Code Insiders'],
  ['com.visualstudio.code.oss', 'Code - OSS'],
  ['com.todesktop.230313mzl4w4u92', 'Cursor'],
  ['com.exafunction.windsurf', 'Windsurf'],
  ['com.apple.dt.Xcode', 'Xcode'],
  ['com.jetbrains.intellij', 'IntelliJ IDEA'],
  ['com.jetbrains.intellij.ce', 'IntelliJ IDEA CE'],
  ['com.jetbrains.pycharm', 'PyCharm'],
  ['com.jetbrains.pycharm.ce', 'PyCharm CE'],
  ['com.jetbrains.WebStorm', 'WebStorm'],
  ['com.jetbrains.goland', 'GoLand'],
  ['com.jetbrains.rider', 'Rider'],
  ['com.sublimetext.4', 'Sublime Text'],
  ['com.sublimetext.3', 'Sublime Text 3'],
  ['com.github.atom', 'Atom'],
  ['dev.zed.Zed', 'Zed'],
  ['dev.zed.Zed-Preview', 'Zed Preview'],
  // terminals
  ['com.apple.Terminal', 'Terminal'],
  ['Gnome-terminal', 'Terminal'],
  ['com.googlecode.iterm2', 'iTerm2'],
  ['net.kovidgoyal.kitty', 'kitty'],
  ['org.alacritty', 'Alacritty'],
  ['Alacritty', 'Alacritty'],
  ['com.github.wez.wezterm', 'WezTerm'],
  ['dev.warp.Warp-Stable', 'Warp'],
  ['co.zeit.hyper', 'Hyper'],
  ['org.tabby', 'Tabby'],
  // notes and writing
  ['notion.id', 'Notion'],
  ['com.apple.Notes', 'Notes'],
  ['md.obsidian', 'Obsidian'],
  ['obsidian', 'Obsidian'],
  ['com.evernote.Evernote', 'Evernote'],
  ['net.shinyfrog.bear', 'Bear'],
  ['com.lukilabs.lukiapp', 'Craft'],
  ['com.literatureandlatte.scrivener3', 'Scrivener'],
  ['pro.writer.mac', 'iA Writer'],
  ['com.toketaware.ithoughtsx', 'iThoughts'],
  // office
  ['com.microsoft.Word', 'Word'],
  ['com.microsoft.Excel', 'Excel'],
  ['com.microsoft.Powerpoint', 'PowerPoint'],
  ['com.microsoft.Outlook', 'Outlook'],
  ['com.microsoft.onenote.mac', 'OneNote'],
  ['com.apple.iWork.Pages', 'Pages'],
  ['com.apple.iWork.Numbers', 'Numbers'],
  ['com.apple.iWork.Keynote', 'Keynote'],
  // work tools
  ['com.linear', 'Linear'],
  ['com.atlassian.jira', 'Jira'],
  ['com.atlassian.confluence', 'Confluence'],
  ['com.github.GitHubClient', 'GitHub Desktop'],
  ['com.fournova.Tower3', 'Tower'],
  // assistants and launchers
  ['com.openai.chat', 'ChatGPT'],
  ['com.anthropic.claudefordesktop', 'Claude'],
  ['com.google.GeminiMacOS', 'Gemini'],
  ['ai.perplexity.mac', 'Perplexity'],
  ['com.raycast.macos', 'Raycast'],
  // design
  ['com.figma.Desktop', 'Figma'],
  ['com.adobe.Photoshop', 'Photoshop'],
  ['com.adobe.illustrator', 'Illustrator'],
  ['com.adobe.InDesign', 'InDesign'],
  ['com.bohemiancoding.sketch3', 'Sketch'],
  ['com.framer.electron', 'Framer'],
  // browsers
  ['com.apple.Safari', 'Safari'],
  ['com.google.Chrome', 'Chrome'],
  ['Google-chrome', 'Chrome'],
  ['com.google.Chrome.canary', 'Chrome Canary'],
  ['com.brave.Browser', 'Brave'],
  ['org.mozilla.firefox', 'Firefox'],
  ['firefox', 'Firefox'],
  ['org.mozilla.firefoxdeveloperedition', 'Firefox Dev'],
  ['company.thebrowser.Browser', 'Arc'],
  ['company.thebrowser.dia', 'Dia'],
  ['com.microsoft.edgemac', 'Edge'],
  ['com.operasoftware.Opera', 'Opera'],
  ['com.vivaldi.Vivaldi', 'Vivaldi'],
  // media
  ['com.spotify.client', 'Spotify'],
  ['com.apple.Music', 'Music'],
  ['com.apple.podcasts', 'Podcasts'],
  ['com.colliderli.iina', 'IINA'],
  ['org.videolan.vlc', 'VLC'],
  ['com.netflix.Netflix', 'Netflix'],
]);

export const APP_NAME_ROWS = APP_NAMES.size;

// Eight or more letters or digits with at least one digit: a generated code, not a name.
const GENERATED_CODE = /^(?=[A-Za-z0-9]*[0-9])[A-Za-z0-9]{8,}$/;

/** A readable name made from the identifier's last part, or undefined when it gives none. */
export function guessAppName(bundleId: string): string | undefined {
  const parts = bundleId.split('.');
  if (parts.length < 2) return undefined;
  const last = parts[parts.length - 1]!;
  if (last === '') return undefined;
  const spaced = last.replace(/[-_]+/g, ' ').trim();
  if (spaced === '') return undefined;
  const base = GENERATED_CODE.test(last) ? parts[parts.length - 2]! : spaced;
  const words = base.split(/\s+/).filter((w) => w !== '');
  if (words.length === 0) return undefined;
  return words.map((w) => (w === w.toLowerCase() ? w.charAt(0).toUpperCase() + w.slice(1) : w)).join(' ');
}

/** "—" without an identifier; else the table's name, the guess, or the identifier itself. */
export function appDisplayName(bundleId: string | null | undefined): string {
  if (!bundleId) return '—';
  return APP_NAMES.get(bundleId) ?? guessAppName(bundleId) ?? bundleId;
}
