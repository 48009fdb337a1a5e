import { defineConfig } from "vite";
import preact from "@preact/preset-vite";
import { resolve } from "node:path";

const root = resolve(import.meta.dirname);

// Two entry pages: the main window's index.html and the pet window's pet.html. Built files are compiled into the
// host and served from `kivro://app/`, so every URL is relative to the root and nothing loads from elsewhere.
export default defineConfig({
  root,
  base: "./",
  plugins: [preact()],
  publicDir: false,
  build: {
    outDir: resolve(root, "dist"),
    emptyOutDir: true,
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: {
        index: resolve(root, "index.html"),
        pet: resolve(root, "pet.html"),
      },
    },
  },
});
