// Builds the plugin folder com.telvo.companion.sdPlugin into OUT (default ../build/streamdeck):
// the bundled plugin, its icons drawn from web/icon.svg, the manifest with the service's
// version, and the property inspector; then validates it. The source tree is not written.
//   node build.mjs [--out DIR] [--no-validate]
import commonjs from "@rollup/plugin-commonjs";
import nodeResolve from "@rollup/plugin-node-resolve";
import terser from "@rollup/plugin-terser";
import typescript from "@rollup/plugin-typescript";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import url from "node:url";
import { rollup } from "rollup";

const here = path.dirname(url.fileURLToPath(import.meta.url));
const root = path.resolve(here, "..");
const UUID = "com.telvo.companion";
const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = path.resolve(opt("--out") ?? path.join(root, "build", "streamdeck"));
const folder = path.join(out, `${UUID}.sdPlugin`);

export function serviceVersion() {
  const header = fs.readFileSync(path.join(root, "src/core/version.hpp"), "utf8");
  const m = header.match(/kVersion = "([0-9]+\.[0-9]+\.[0-9]+)"/);
  if (!m) throw new Error("no kVersion in src/core/version.hpp");
  return m[1];
}

// The SDK's socket, swapped for one that ends the plugin when the app closes it.
const endingSocket = {
  name: "ending-socket",
  resolveId(source, importer) {
    if (source === "ws" && importer && importer.split(path.sep).join("/").includes("/@elgato/streamdeck/")) {
      return path.join(here, "src/socket.ts");
    }
    return null;
  },
};

async function bundle(input, file, minify) {
  const b = await rollup({
    input: path.join(here, input),
    plugins: [
      endingSocket,
      typescript({ tsconfig: path.join(here, "tsconfig.json"), outputToFilesystem: false, noEmitOnError: true }),
      nodeResolve({ browser: false, exportConditions: ["node"], preferBuiltins: true }),
      commonjs(),
      minify && terser(),
    ],
    onwarn(warning, warn) {
      if (warning.code === "CIRCULAR_DEPENDENCY" || warning.code === "THIS_IS_UNDEFINED") return;
      warn(warning);
    },
  });
  const { output } = await b.write({ file, format: "es" });
  await b.close();
  return Object.keys(output[0].modules);
}

// The npm packages whose code the bundle holds, with their versions and licences, for the
// bill of materials.
function bundledPackages(modules) {
  const found = new Map();
  for (const id of modules) {
    const m = /^(.*\/node_modules\/((?:@[^/]+\/)?[^/]+))\//.exec(id.replace(/^\0/, "").split(path.sep).join("/"));
    if (!m || found.has(m[2])) continue;
    const pkg = JSON.parse(fs.readFileSync(path.join(m[1], "package.json"), "utf8"));
    found.set(m[2], { name: pkg.name, version: pkg.version, license: pkg.license ?? "" });
  }
  return [...found.values()].sort((a, b) => a.name.localeCompare(b.name));
}

function icon(name, size) {
  const svg = path.join(root, "web/icon.svg");
  for (const [suffix, scale] of [["", 1], ["@2x", 2]]) {
    const px = String(size * scale);
    execFileSync("rsvg-convert", ["-w", px, "-h", px, "-o", path.join(folder, "imgs", `${name}${suffix}.png`), svg]);
  }
}

fs.rmSync(folder, { recursive: true, force: true });
fs.mkdirSync(path.join(folder, "bin"), { recursive: true });
fs.mkdirSync(path.join(folder, "imgs"), { recursive: true });
fs.mkdirSync(path.join(folder, "ui"), { recursive: true });

const source = path.join(here, `${UUID}.sdPlugin`);
const manifest = JSON.parse(fs.readFileSync(path.join(source, "manifest.json"), "utf8"));
manifest.Version = `${serviceVersion()}.0`;
fs.writeFileSync(path.join(folder, "manifest.json"), JSON.stringify(manifest, null, "\t") + "\n");
for (const f of fs.readdirSync(path.join(source, "ui"))) fs.copyFileSync(path.join(source, "ui", f), path.join(folder, "ui", f));

icon("plugin", 288);
icon("category", 28);
icon("action", 20);
icon("key", 72);

const modules = await bundle("src/plugin.ts", path.join(folder, "bin/plugin.js"), true);
fs.writeFileSync(path.join(out, "bundled-packages.json"), JSON.stringify(bundledPackages(modules), null, 2) + "\n");
// Without it Node takes the bundle for CommonJS.
fs.writeFileSync(path.join(folder, "bin/package.json"), '{ "type": "module" }\n');
// The faces alone, for the page that shows every face and for the benchmark.
await bundle("src/sheet.ts", path.join(out, "faces.mjs"), false);

if (!args.includes("--no-validate")) {
  execFileSync(path.join(here, "node_modules/.bin/streamdeck"), ["validate", "--no-update-check", folder], { stdio: "inherit" });
}
console.log(`streamdeck: built ${path.relative(process.cwd(), folder) || folder}`);
