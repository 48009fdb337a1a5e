import { defineConfig, type Plugin } from "vite";
import preact from "@preact/preset-vite";
import { posix, resolve } from "node:path";

const root = resolve(import.meta.dirname);

const stylesheetLink = /<link rel="stylesheet"[^>]*?href="([^"]+)"[^>]*>/g;
const entryScript = /<script type="module"[^>]*?src="([^"]+)"[^>]*><\/script>/g;

/** `target` (a path in the build) as a URL relative to a file in `fromDir`. */
const relativeUrl = (fromDir: string, target: string) => `./${posix.relative(fromDir, target)}`;

/**
 * Writes each page's stylesheets and entry script into the page itself. Until they arrive, a stylesheet holds the
 * page's scripts and a script holds the page's load, and every file fetched through the app's scheme is a round
 * trip to the host while the page starts; inline, they come with the document.
 *
 * - Stylesheets: `url()`s are rewritten relative to the page.
 * - Entry scripts: imports of shared chunks are rewritten relative to the page (the chunks stay files, fetched
 *   early through their `modulepreload` links). The host allows an inline script by its hash, so a page's inline
 *   script is never edited after this step.
 * - A file no page or chunk still names is dropped from the build.
 */
function inlinePageFiles(): Plugin {
  return {
    name: "kivro-inline-page-files",
    enforce: "post",
    apply: "build",
    // After Vite's own steps: the code taken into the page is final (dynamic imports' preload lists filled in).
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        const inlined = new Set<string>();
        for (const page of Object.values(bundle)) {
          if (page.type !== "asset" || !page.fileName.endsWith(".html")) continue;
          const pageDir = posix.dirname(page.fileName);
          const inBuild = (href: string) => posix.normalize(posix.join(pageDir, href));
          let html = String(page.source).replace(stylesheetLink, (link, href: string) => {
            const fileName = inBuild(href);
            const sheet = bundle[fileName];
            if (!sheet || sheet.type !== "asset") return link;
            const sheetDir = posix.dirname(fileName);
            const css = String(sheet.source).replace(/url\((["']?)([^"')]+)\1\)/g, (whole, quote: string, url: string) => {
              if (/^(?:[a-z][a-z0-9+.-]*:|\/|#)/i.test(url)) return whole;
              return `url(${quote}${relativeUrl(pageDir, posix.join(sheetDir, url))}${quote})`;
            });
            inlined.add(fileName);
            return `<style>${css.replace(/<\/style/gi, "<\\/style")}</style>`;
          });
          html = html.replace(entryScript, (tag, src: string) => {
            const fileName = inBuild(src);
            const chunk = bundle[fileName];
            if (!chunk || chunk.type !== "chunk" || !chunk.isEntry) return tag;
            const chunkDir = posix.dirname(fileName);
            let code = chunk.code;
            for (const imported of [...chunk.imports, ...chunk.dynamicImports]) {
              const specifier = JSON.stringify(relativeUrl(chunkDir, imported));
              if (!code.includes(specifier))
                this.error(`${fileName} imports ${imported}, but its specifier ${specifier} is not in the code`);
              code = code.replaceAll(specifier, JSON.stringify(relativeUrl(pageDir, imported)));
            }
            // `import.meta.url` would name the page, not the chunk; built-file URLs in scripts are root-relative.
            if (chunkDir !== pageDir && /new URL\(\s*"(?![a-z][a-z0-9+.-]*:|\/)[^"]*"\s*,\s*import\.meta\.url/i.test(code))
              this.error(`${fileName} resolves a relative URL against import.meta.url and cannot be inlined`);
            if (/<!--|<script/i.test(code)) this.error(`${fileName} holds "<!--" or "<script" and cannot be inlined`);
            inlined.add(fileName);
            return `<script type="module">${code.replace(/<\/script/gi, "<\\/script")}</script>`;
          });
          page.source = html;
        }
        const stillNamed = (fileName: string) =>
          Object.values(bundle).some((file) => {
            if (file.fileName === fileName) return false;
            const text = file.type === "chunk" ? file.code : file.fileName.endsWith(".html") ? String(file.source) : "";
            return text.includes(posix.basename(fileName));
          });
        for (const fileName of inlined) if (!stillNamed(fileName)) delete bundle[fileName];
      },
    },
  };
}

// Two entry pages, each built on its own into the same folder: the main window's index.html, then (`--mode pet`)
// the pet window's pet.html. Built apart, they share no script file: the pet page, one per pet on the desktop,
// carries only the code it runs, in the page itself. Built files are compiled into the host and served from
// `kivro://app/`, so every URL is relative to the root and nothing loads from elsewhere.
export default defineConfig(({ mode }) => ({
  root,
  base: "./",
  plugins: [preact(), inlinePageFiles()],
  // Scripts name built files from the root: an entry script runs inline in its page, where `import.meta.url` is
  // the page's address rather than its chunk's.
  experimental: {
    renderBuiltUrl: (fileName, { hostType }) => (hostType === "js" ? `/${fileName}` : { relative: true }),
  },
  publicDir: false,
  build: {
    outDir: resolve(root, "dist"),
    // The main page's build empties the folder; the pet page's adds to it.
    emptyOutDir: mode !== "pet",
    target: "es2022",
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      input: mode === "pet" ? { pet: resolve(root, "pet.html") } : { index: resolve(root, "index.html") },
    },
  },
}));
