import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vitest/config";

// The page is built into one script bundle and one style sheet that the native build packs
// into the executable; cmake/ui.cmake passes the output directory as --outDir.
export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2048,
    reportCompressedSize: false,
    rollupOptions: {
      onwarn(warning, warn) {
        // The icon package marks its modules "use client", which means nothing to a page bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/support/setup.ts"],
    restoreMocks: true,
    // ctest runs this suite beside the native tests; a loaded machine must not time it out.
    testTimeout: 120000,
    hookTimeout: 120000,
  },
});
