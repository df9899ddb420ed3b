// Key faces as SVG: the plugin's only drawing code, also used for the page of all faces.
export type Tone = "ok" | "warn" | "bad" | "dim" | "plain";
export type Face = {
  top: string; // what the key is, small
  main: string; // what matters, large
  sub?: string; // a detail, small, in the tone's colour
  tone: Tone;
  lit?: boolean; // filled in the tone's colour: the current state
};

// The dashboard's colours, so that green, amber and red mean the same on both.
export const COLOURS: Record<Tone, string> = {
  ok: "#3fb950",
  warn: "#d29922",
  bad: "#f85149",
  dim: "#8b949e",
  plain: "#e6edf3",
};
const BACKGROUND = "#0d1117";
const TEXT = "#e6edf3";
const SIZE = 144;

function escape(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

export function wrap(text: string, perLine: number): string[] {
  const lines: string[] = [];
  let line = "";
  for (let word of text.split(/\s+/).filter(Boolean)) {
    while (word.length > perLine) {
      if (line) lines.push(line);
      lines.push(word.slice(0, perLine - 1) + "-");
      word = word.slice(perLine - 1);
      line = "";
    }
    if (!line) line = word;
    else if (line.length + 1 + word.length <= perLine) line += " " + word;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line) lines.push(line);
  return lines;
}

// Bold capitals are about 0.72 em wide; the key leaves 124 px for text.
const WIDTH = 124;
const EM = 0.72;
const perLine = (size: number) => Math.floor(WIDTH / (size * EM));

// The largest type (34 px down to 14 px of 144: at arm's length the larger the better) at
// which the text fits the room, without splitting a word while a smaller size would not.
function fit(text: string, room: number): { size: number; lines: string[] } {
  const longest = Math.max(0, ...text.split(/\s+/).map((w) => w.length));
  for (let size = 34; size >= 14; size -= 2) {
    const n = perLine(size);
    if (longest > n) continue;
    const lines = wrap(text, n);
    if (lines.length * size * 1.08 <= room) return { size, lines };
  }
  const size = 14;
  const n = perLine(size);
  const max = Math.max(1, Math.floor(room / (size * 1.08)));
  const lines = wrap(text, n);
  if (lines.length > max) {
    lines.length = max;
    lines[max - 1] = lines[max - 1].slice(0, n - 1) + "…";
  }
  return { size, lines };
}

// One line of small type: smaller for a longer text, cut past what 10 px can hold.
function oneLine(text: string, largest: number): { size: number; text: string } {
  const size = Math.max(10, Math.min(largest, Math.floor(WIDTH / (Math.max(text.length, 1) * EM))));
  const n = perLine(size);
  return { size, text: text.length <= n ? text : text.slice(0, n - 1) + "…" };
}

export function faceSvg(face: Face): string {
  const colour = COLOURS[face.tone];
  const fill = face.lit ? colour : BACKGROUND;
  const ink = face.lit ? BACKGROUND : TEXT;
  const subInk = face.lit ? BACKGROUND : colour;
  const topInk = face.lit ? BACKGROUND : COLOURS.dim;
  const main = fit(face.main.toUpperCase(), face.sub ? 84 : 100);
  const lineHeight = Math.round(main.size * 1.08);
  const centre = face.sub ? 76 : 84;
  const top = oneLine(face.top.toUpperCase(), 15);
  const sub = face.sub ? oneLine(face.sub.toUpperCase(), 15) : null;
  const first = centre - ((main.lines.length - 1) * lineHeight) / 2 + main.size * 0.35;
  const mainText = main.lines
    .map((l, i) => `<text x="72" y="${Math.round(first + i * lineHeight)}" font-size="${main.size}">${escape(l)}</text>`)
    .join("");
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">`,
    `<rect x="3" y="3" width="138" height="138" rx="16" fill="${fill}" stroke="${colour}" stroke-width="6"/>`,
    `<g font-family="Segoe UI,Helvetica,Arial,sans-serif" font-weight="700" text-anchor="middle">`,
    `<text x="72" y="28" font-size="${top.size}" fill="${topInk}">${escape(top.text)}</text>`,
    `<g fill="${ink}">${mainText}</g>`,
    sub ? `<text x="72" y="128" font-size="${sub.size}" fill="${subInk}">${escape(sub.text)}</text>` : "",
    `</g></svg>`,
  ];
  return parts.join("");
}

export function faceImage(face: Face): string {
  return "data:image/svg+xml;charset=utf8," + encodeURIComponent(faceSvg(face));
}
