// A private X display for suites that drive the pointer, which is one per display: other suites running at the
// same time would move it too, and put their own windows where the suite's stand.
import { spawn } from "node:child_process";
import { join } from "node:path";
import { repoRoot, sleep } from "./app.mjs";

/**
 * A private X display with openbox (unless `wm` is false) and xcompmgr (unless `compositor` is false), in its own
 * D-Bus session, of `screen` ("WxHxD", run-under-xvfb's default unless given); `stop` ends all of it.
 */
export async function privateDisplay({ screen, wm = true, compositor = true } = {}) {
  const options = [...(wm ? ["--wm"] : []), ...(compositor ? ["--compositor"] : []), ...(screen ? ["--screen", screen] : [])];
  const child = spawn(join(repoRoot, "scripts", "run-under-xvfb"), [...options, "--", "sh", "-c",
    'echo "$DISPLAY $DBUS_SESSION_BUS_ADDRESS $$"; exec sleep 3600'], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  let errors = "";
  child.stderr.on("data", (chunk) => { errors = (errors + chunk).slice(-4000); });
  const exited = new Promise((ok) => child.on("exit", ok));
  const line = await new Promise((ok, fail) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      if (output.includes("\n")) ok(output.split("\n")[0]);
    });
    exited.then(() => fail(new Error(`the private display did not start: ${errors}`)));
  });
  const [display, bus, holder] = line.trim().split(" ");
  return {
    display,
    bus,
    async stop() {
      // Ending the command ends the script, which then ends the display, the window manager and the compositor.
      try { process.kill(Number(holder), "SIGTERM"); } catch { /* already gone */ }
      if ((await Promise.race([exited, sleep(10000).then(() => "timeout")])) === "timeout") child.kill("SIGKILL");
    },
  };
}
