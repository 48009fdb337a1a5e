// kivro-service under load on loopback: `wrk -d 10s -c 16` against GET of a job record (what every client polls
// every 3 s per pending job) and GET of the first marketplace page, each as a ratio to a static file served by the
// same server in the same run (its own cost floor: routing, CORS, one blob read). Not a test: it prints figures.
//
//   node bench/service.bench.mjs          (KIVRO_BUILD_DIR as for the e2e tests; needs wrk)
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const repoRoot = resolve(import.meta.dirname, "..");
const buildDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build");
const seconds = Number(process.env.SECONDS_PER_RUN ?? 10);

function startService(dataDir) {
  const child = spawn(join(buildDir, "bin", "kivro-service"), ["serve", "--listen", "127.0.0.1:0", "--data", dataDir, "--pace", "0"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  return new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => ok({ child, base: line.trim() }));
    child.once("exit", (code) => fail(new Error(`kivro-service ended with ${code} before listening`)));
  });
}

async function makePet(base) {
  const form = new FormData();
  form.append("name", "Bench");
  form.append("style", "pixel");
  form.append("quality", "medium");
  form.append("image", new Blob([readFileSync(join(repoRoot, "assets", "default-pet", "preview.png"))], { type: "image/png" }), "photo");
  const made = await fetch(`${base}/api/pets`, { method: "POST", body: form });
  if (made.status !== 201) throw new Error(`POST /api/pets answered ${made.status}: ${await made.text()}`);
  const { pet } = await made.json();
  for (let i = 0; i < 600; i++) {
    const record = (await (await fetch(`${base}/api/pets/${pet.id}`)).json()).pet;
    if (record.status === "done") return record;
    if (record.status !== "queued" && record.status !== "running") throw new Error(`job ended ${record.status}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the job did not finish in a minute");
}

function wrk(url) {
  // A short pass first, so connections, threads and their database handles are warm before measuring.
  execFileSync("wrk", ["-t", "2", "-c", "16", "-d", "1s", url], { encoding: "utf8" });
  const out = execFileSync("wrk", ["-t", "2", "-c", "16", "-d", `${seconds}s`, "--latency", url], { encoding: "utf8" });
  const rate = Number(/Requests\/sec:\s*([\d.]+)/.exec(out)?.[1] ?? NaN);
  const p50 = /50%\s+([\d.]+)(us|ms|s)/.exec(out);
  const p99 = /99%\s+([\d.]+)(us|ms|s)/.exec(out);
  const ms = (m) => (m ? Number(m[1]) * { us: 0.001, ms: 1, s: 1000 }[m[2]] : NaN);
  const errors = /Non-2xx or 3xx responses:\s*(\d+)/.exec(out)?.[1] ?? "0";
  return { rate, p50: ms(p50), p99: ms(p99), errors: Number(errors) };
}

const dataDir = mkdtempSync(join(tmpdir(), "kivro-service-bench-"));
const { child, base } = await startService(dataDir);
try {
  const pet = await makePet(base);
  const runs = {
    "static file": wrk(`${base}${pet.files.petJson}`),
    "job record": wrk(`${base}/api/pets/${pet.id}`),
    "marketplace page": wrk(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`),
  };
  const floor = runs["static file"];
  console.log(`wrk -c 16 -d ${seconds}s on loopback; baseline: a static file from the same server`);
  for (const [name, run] of Object.entries(runs)) {
    const ratio = (run.rate / floor.rate).toFixed(2);
    console.log(
      `${name.padEnd(17)} ${ratio}x the baseline's requests/s, p50 ${(run.p50 / floor.p50).toFixed(2)}x, p99 ${(run.p99 / floor.p99).toFixed(2)}x` +
        `   (${run.rate.toFixed(0)} req/s, p50 ${run.p50.toFixed(2)} ms, p99 ${run.p99.toFixed(2)} ms${run.errors ? `, ${run.errors} non-2xx` : ""})`,
    );
  }
} finally {
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
  rmSync(dataDir, { recursive: true, force: true });
}
