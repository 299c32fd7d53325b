// Compiles every web/**/kernels/*.c into web/generated/wasm/<name>.wasm (ignored by git) with
// clang's wasm32 target and SIMD. The page build and the page tests run it first; run by hand:
//   node tools/build-wasm.mjs
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, renameSync, statSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
export const WASM_OUT = join(root, "web/generated/wasm");

function kernelSources(dir) {
  const found = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) {
      if (entry.name !== "generated" && entry.name !== "node_modules") found.push(...kernelSources(path));
    } else if (entry.name.endsWith(".c") && basename(dir) === "kernels") found.push(path);
  }
  return found;
}

const mtime = (path) => {
  try {
    return statSync(path).mtimeMs;
  } catch {
    return -1;
  }
};

/** Builds the kernels whose output is missing or older than their source; returns the outputs. */
export function buildKernels() {
  mkdirSync(WASM_OUT, { recursive: true });
  return kernelSources(join(root, "web")).map((source) => {
    const out = join(WASM_OUT, basename(source, ".c") + ".wasm");
    if (mtime(out) > mtime(source) && mtime(out) > mtime(fileURLToPath(import.meta.url))) return out;
    // Exact IEEE arithmetic: no fused multiply-add, no fast math; exports are named in the source.
    const args = ["--target=wasm32", "-O3", "-msimd128", "-ffp-contract=off", "-nostdlib", "-Wl,--no-entry", "-Wl,--strip-all", "-o", `${out}.${process.pid}`, source];
    try {
      execFileSync("clang", args, { stdio: ["ignore", "inherit", "inherit"] });
      // Whole or not at all, should two builds run at once.
      renameSync(`${out}.${process.pid}`, out);
    } catch (err) {
      throw new Error(`building ${source} failed (clang and wasm-ld are needed: Debian packages clang, lld): ${err.message}`);
    }
    return out;
  });
}

/** As the page tests' global setup. */
export default function setup() {
  buildKernels();
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  for (const out of buildKernels()) console.log(out);
}
