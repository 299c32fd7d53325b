import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { buildKernels } from "./tools/build-wasm.mjs";

// Build settings: CMake cache variables that the build hands to this step as environment
// variables; each is compiled into the page as the constant `__<NAME>__` (declared in
// web/buildSettings.ts). The value here is the one used when the variable is unset.
const BUILD_SETTINGS: Record<string, string> = {
  TW_AI_BASE_URL: "https://api.anthropic.com",
  TW_CAPTURE_ALLOW_LOOPBACK: "OFF",
  TW_BACKEND_URL: "",
  TW_BACKEND_ANON_KEY: "",
};

// The page is compiled into the executable; the build output feeds tools/asset_table.
export default defineConfig({
  root: "web",
  base: "/",
  // The WebAssembly kernels (web/**/kernels/*.c) are compiled before the page is bundled.
  plugins: [tailwindcss(), { name: "wasm-kernels", buildStart: () => void buildKernels() }],
  esbuild: { jsx: "automatic" },
  define: Object.fromEntries(
    Object.entries(BUILD_SETTINGS).map(([name, fallback]) => [`__${name}__`, JSON.stringify(process.env[name] || fallback)]),
  ),
  build: {
    outDir: process.env.TW_WEB_OUT ?? "../build/web-dist",
    emptyOutDir: true,
    target: "es2022",
    // One style sheet; one entry script, plus a chunk for each lazily loaded view. Chunks sort
    // before the entry in the asset table, which takes the last script as the page's own.
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { entryFileNames: "assets/index-[hash].js", chunkFileNames: "assets/chunks/[name]-[hash].js" } },
    chunkSizeWarningLimit: 4096,
  },
  // The note reader's worker, outside /assets/ where the page's one script bundle lives.
  worker: { format: "es", rollupOptions: { output: { entryFileNames: "workers/[name]-[hash].js" } } },
  test: {
    root: ".",
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "jsdom",
    globalSetup: ["tools/build-wasm.mjs"],
    setupFiles: ["web/testSetup.ts"],
    // Editor tests build real editors over long notes; under a loaded machine the default 5 s is too tight.
    testTimeout: 30_000,
  },
});
