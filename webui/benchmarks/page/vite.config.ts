import { defineConfig } from "vite";
import { resolve } from "node:path";

// The benchmark page: the application's own screens on synthetic data, measured in the
// program's web view. Built flat (no "assets/" folder) into QUILLMOOR_BENCH_PAGE_OUT, because
// the end-to-end harness serves one folder's files by name; it is never compiled in.
const here = new URL(".", import.meta.url).pathname;

export default defineConfig({
  root: here,
  base: "./",
  logLevel: "warn",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  // The request file worker is an ES module, as the page is.
  worker: { format: "es" },
  build: {
    outDir: process.env.QUILLMOOR_BENCH_PAGE_OUT ?? resolve(here, "../../dist-benchmarks"),
    emptyOutDir: true,
    assetsDir: "",
    modulePreload: { polyfill: false },
    target: "es2020",
  },
});
