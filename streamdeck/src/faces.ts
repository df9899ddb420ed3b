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

// Largest type whose lines fit the key: at arm's length 22 px of 144 is the least we use for
// the main text unless the text is long.
const SIZES: [number, number][] = [
  [34, 7],
  [28, 8],
  [24, 10],
  [20, 12],
  [17, 14],
];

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

function fit(text: string, maxLines: number): { size: number; lines: string[] } {
  const longest = Math.max(0, ...text.split(/\s+/).map((w) => w.length));
  for (const [size, perLine] of SIZES) {
    if (longest > perLine) continue; // a word is never split while a smaller size fits it
    const lines = wrap(text, perLine);
    if (lines.length <= maxLines) return { size, lines };
  }
  const [size, perLine] = SIZES[SIZES.length - 1];
  const lines = wrap(text, perLine).slice(0, maxLines);
  lines[maxLines - 1] = lines[maxLines - 1].slice(0, perLine - 1) + "…";
  return { size, lines };
}

function clip(text: string, max: number): string {
  return text.length <= max ? text : text.slice(0, max - 1) + "…";
}

export function faceSvg(face: Face): string {
  const colour = COLOURS[face.tone];
  const fill = face.lit ? colour : BACKGROUND;
  const ink = face.lit ? BACKGROUND : TEXT;
  const subInk = face.lit ? BACKGROUND : colour;
  const topInk = face.lit ? BACKGROUND : COLOURS.dim;
  const main = fit(face.main.toUpperCase(), face.sub ? 3 : 4);
  const lineHeight = Math.round(main.size * 1.08);
  const centre = face.sub ? 76 : 82;
  const first = centre - ((main.lines.length - 1) * lineHeight) / 2 + main.size * 0.35;
  const mainText = main.lines
    .map((l, i) => `<text x="72" y="${Math.round(first + i * lineHeight)}" font-size="${main.size}">${escape(l)}</text>`)
    .join("");
  const parts = [
    `<svg xmlns="http://www.w3.org/2000/svg" width="${SIZE}" height="${SIZE}" viewBox="0 0 ${SIZE} ${SIZE}">`,
    `<rect x="3" y="3" width="138" height="138" rx="16" fill="${fill}" stroke="${colour}" stroke-width="6"/>`,
    `<g font-family="Segoe UI,Helvetica,Arial,sans-serif" font-weight="700" text-anchor="middle">`,
    `<text x="72" y="28" font-size="16" fill="${topInk}">${escape(clip(face.top.toUpperCase(), 15))}</text>`,
    `<g fill="${ink}">${mainText}</g>`,
    face.sub ? `<text x="72" y="128" font-size="15" fill="${subInk}">${escape(clip(face.sub.toUpperCase(), 16))}</text>` : "",
    `</g></svg>`,
  ];
  return parts.join("");
}

export function faceImage(face: Face): string {
  return "data:image/svg+xml;charset=utf8," + encodeURIComponent(faceSvg(face));
}
