import { defineConfig } from "vite";
import tailwindcss from "@tailwindcss/vite";

// The page is compiled into the executable; the build output feeds tools/asset_table.
export default defineConfig({
  root: "web",
  base: "/",
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  // Build settings of the hosted backend (CMake cache variables, passed in the environment).
  define: {
    __TW_BACKEND_URL__: JSON.stringify(process.env.TW_BACKEND_URL ?? ""),
    __TW_BACKEND_ANON_KEY__: JSON.stringify(process.env.TW_BACKEND_ANON_KEY ?? ""),
  },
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
  test: {
    root: ".",
    include: ["web/**/*.test.ts", "web/**/*.test.tsx"],
    environment: "jsdom",
  },
});
