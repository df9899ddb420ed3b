// A page of every face the keys can show, drawn by the plugin's own SVG code (the bundle
// build.mjs writes beside the plugin) and photographed in headless Chromium.
//   node tools/face_sheet.mjs [OUT.png]     (default build/streamdeck/faces.png)
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../../tests/browser/harness.mjs';

const built = path.resolve(import.meta.dirname, '../../build/streamdeck');
const out = path.resolve(process.argv[2] ?? path.join(built, 'faces.png'));
const { samples } = await import(path.join(built, 'faces.mjs'));

const cells = samples().map(({ name, svg }) =>
  `<figure><img width="144" height="144" src="data:image/svg+xml;charset=utf8,${encodeURIComponent(svg)}"><figcaption>${name}</figcaption></figure>`);
const html = `<!doctype html><meta charset="utf-8"><style>
body { margin: 0; padding: 16px; background: #1b1b1b; font: 12px sans-serif; color: #bbb; display: grid; grid-template-columns: repeat(8, 160px); gap: 10px; width: ${8 * 170}px; }
figure { margin: 0; text-align: center; } img { display: block; margin: 0 auto 4px; background: #000; border-radius: 18px; }
</style>${cells.join('')}`;
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 8 * 170 + 32, height: 400 } });
  await page.setContent(html);
  await page.screenshot({ path: out, fullPage: true });
} finally {
  await browser.close();
}
console.log(`face sheet: ${out} (${cells.length} faces)`);
