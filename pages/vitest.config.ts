import { defineConfig } from "vitest/config";
import preact from "@preact/preset-vite";
import { resolve } from "node:path";

export default defineConfig({
  root: resolve(import.meta.dirname, ".."),
  plugins: [preact()],
  test: {
    include: ["tests/pages/**/*.test.ts", "tests/pages/**/*.test.tsx"],
    environment: "jsdom",
  },
});
