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
    // One style sheet; one entry script, plus a chunk for each lazily loaded view. Chunks sort
    // before the entry in the asset table, which takes the last script as the page's own.
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: { output: { entryFileNames: "assets/index-[hash].js", chunkFileNames: "assets/chunks/[name]-[hash].js" } },
    chunkSizeWarningLimit: 4096,
  },
  test: {
    root: ".",
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "jsdom",
  },
});
