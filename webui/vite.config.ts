import { defineConfig } from "vitest/config";
import { resolve } from "node:path";

// The built pages and their hashed bundles are compiled into the program. The output
// folder comes from the build (QUILLMOOR_WEBUI_OUT); a plain `vite build` writes dist/.
const here = new URL(".", import.meta.url).pathname;

export default defineConfig({
  root: here,
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // The request file worker is an ES module, as the page is.
  worker: { format: "es" },
  build: {
    outDir: process.env.QUILLMOOR_WEBUI_OUT ?? resolve(here, "dist"),
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    target: "es2020",
    rollupOptions: {
      input: {
        index: resolve(here, "index.html"),
        "plugin-window": resolve(here, "plugin-window.html"),
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
    // Each test file still gets fresh modules; a worker thread starts sooner than a process.
    pool: "threads",
  },
});
