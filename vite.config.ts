import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// The page is compiled into the executable; the build output feeds tools/asset_table.
export default defineConfig({
  root: "web",
  base: "/",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: process.env.TW_WEB_OUT ?? "../build/web-dist",
    emptyOutDir: true,
    target: "es2022",
    // One script and one style sheet: the asset table stays small and fixed.
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { inlineDynamicImports: true } },
    chunkSizeWarningLimit: 4096,
  },
  // The note reader's worker, outside /assets/ where the page's one script bundle lives.
  worker: { format: "es", rollupOptions: { output: { entryFileNames: "workers/[name]-[hash].js" } } },
  test: {
    root: ".",
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "jsdom",
  },
});
