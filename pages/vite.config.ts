import { defineConfig, type Plugin } from "vite";
import preact from "@preact/preset-vite";
import { posix, resolve } from "node:path";

const root = resolve(import.meta.dirname);

const stylesheetLink = /<link rel="stylesheet"[^>]*?href="([^"]+)"[^>]*>/g;

/**
 * Writes each page's stylesheets into the page itself. A stylesheet blocks the page's scripts until it arrives,
 * and each file fetched through the app's scheme costs a round trip to the host while the page starts; inline,
 * the styles come with the document. `url()`s are rewritten relative to the page, and a stylesheet no page or
 * script still names is dropped from the build.
 */
function inlineStylesheets(): Plugin {
  return {
    name: "kivro-inline-stylesheets",
    enforce: "post",
    apply: "build",
    generateBundle(_options, bundle) {
      const inlined = new Set<string>();
      for (const page of Object.values(bundle)) {
        if (page.type !== "asset" || !page.fileName.endsWith(".html")) continue;
        const pageDir = posix.dirname(page.fileName);
        page.source = String(page.source).replace(stylesheetLink, (link, href: string) => {
          const fileName = posix.normalize(posix.join(pageDir, href));
          const sheet = bundle[fileName];
          if (!sheet || sheet.type !== "asset") return link;
          const sheetDir = posix.dirname(fileName);
          const css = String(sheet.source).replace(/url\((["']?)([^"')]+)\1\)/g, (whole, quote: string, url: string) => {
            if (/^(?:[a-z][a-z0-9+.-]*:|\/|#)/i.test(url)) return whole;
            const target = posix.join(sheetDir, url);
            const relative = posix.relative(pageDir, target);
            return `url(${quote}./${relative}${quote})`;
          });
          inlined.add(fileName);
          return `<style>${css.replaceAll("</style", "<\\/style")}</style>`;
        });
      }
      const stillNamed = (fileName: string) =>
        Object.values(bundle).some((file) => {
          const text = file.type === "chunk" ? file.code : file.fileName.endsWith(".html") ? String(file.source) : "";
          return text.includes(posix.basename(fileName));
        });
      for (const fileName of inlined) if (!stillNamed(fileName)) delete bundle[fileName];
    },
  };
}

// Two entry pages: the main window's index.html and the pet window's pet.html. Built files are compiled into the
// host and served from `kivro://app/`, so every URL is relative to the root and nothing loads from elsewhere.
export default defineConfig({
  root,
  base: "./",
  plugins: [preact(), inlineStylesheets()],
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
