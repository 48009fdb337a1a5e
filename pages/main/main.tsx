import "@fontsource/space-grotesk/500.css";
import "@fontsource/space-grotesk/600.css";
import "@fontsource/space-grotesk/700.css";
import "@fontsource/archivo-black/400.css";
import "./styles.css";

import { render } from "preact";
import { windowStartDragging } from "../shared/commands";
import { applyBrand, loadSettings } from "../shared/settings";
import { App } from "./app/app";

applyBrand(loadSettings().brand);

// A file dropped anywhere but a drop target that accepts it must not be opened by the web view.
for (const type of ["dragover", "drop"]) window.addEventListener(type, (event) => event.preventDefault());

// Drag regions: pressing the primary button on one (not on a control inside it) moves the window.
window.addEventListener("mousedown", (event) => {
  if (event.button !== 0 || !(event.target instanceof Element)) return;
  const region = event.target.closest("[data-drag-region]");
  if (!region || event.target.closest("button, a, input, select, textarea, label")) return;
  event.preventDefault();
  windowStartDragging().catch(() => undefined);
});

render(<App />, document.getElementById("root")!);
