// kivro-service under load on loopback: `wrk -d 10s -c 16` against GET of a job record (what every client polls
// every 3 s per pending job) and GET of the first marketplace page, each as a ratio to a static file served by the
// same server in the same run (its own cost floor: routing, CORS, one blob read). Then the same loads against the
// deployment of docs/deploy: two API processes on a throwaway PostgreSQL server (scripts/test-postgres), one
// worker process, nginx in front with docs/deploy/nginx-kivro.conf, each as a ratio to the embedded service's
// figure of the same run. Not a test: it prints figures.
//
//   node bench/service.bench.mjs          (KIVRO_BUILD_DIR as for the e2e tests; needs wrk; the deployment part
//                                          needs nginx, /usr/sbin/nginx or KIVRO_NGINX, and PostgreSQL)
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const repoRoot = resolve(import.meta.dirname, "..");
const buildDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build");
const seconds = Number(process.env.SECONDS_PER_RUN ?? 10);

function startService(dataDir, extra = [], env = process.env) {
  const child = spawn(join(buildDir, "bin", "kivro-service"), ["serve", "--listen", "127.0.0.1:0", "--data", dataDir, "--pace", "0", ...extra], {
    stdio: ["ignore", "pipe", "ignore"],
    env,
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

function report(title, runs, floor) {
  console.log(title);
  for (const [name, run] of Object.entries(runs)) {
    const ratio = (run.rate / floor[name].rate).toFixed(2);
    console.log(
      `${name.padEnd(17)} ${ratio}x the baseline's requests/s, p50 ${(run.p50 / floor[name].p50).toFixed(2)}x, p99 ${(run.p99 / floor[name].p99).toFixed(2)}x` +
        `   (${run.rate.toFixed(0)} req/s, p50 ${run.p50.toFixed(2)} ms, p99 ${run.p99.toFixed(2)} ms${run.errors ? `, ${run.errors} non-2xx` : ""})`,
    );
  }
}

const loads = (base, pet) => ({
  "static file": `${base}${pet.files.petJson}`,
  "job record": `${base}/api/pets/${pet.id}`,
  "marketplace page": `${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`,
});

const stop = async (child) => {
  if (child.exitCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
};

// The embedded service, as the app runs it.
let embedded;
{
  const dataDir = mkdtempSync(join(tmpdir(), "kivro-service-bench-"));
  const { child, base } = await startService(dataDir);
  try {
    const pet = await makePet(base);
    embedded = Object.fromEntries(Object.entries(loads(base, pet)).map(([name, url]) => [name, wrk(url)]));
    const floor = Object.fromEntries(Object.keys(embedded).map((name) => [name, embedded["static file"]]));
    report(`wrk -c 16 -d ${seconds}s on loopback; baseline: a static file from the same server`, embedded, floor);
  } finally {
    await stop(child);
    rmSync(dataDir, { recursive: true, force: true });
  }
}

// The deployment: nginx → two API processes → PostgreSQL, one worker process, files in a shared folder.
const nginx = process.env.KIVRO_NGINX ?? "/usr/sbin/nginx";
if (!existsSync(nginx)) {
  console.log(`deployment: not measured, nginx is not installed (${nginx}; KIVRO_NGINX names another)`);
} else {
  const work = mkdtempSync(join(tmpdir(), "kivro-deploy-bench-"));
  const pg = join(work, "pg");
  const children = [];
  try {
    execFileSync(join(repoRoot, "scripts", "test-postgres"), ["start", pg], { stdio: "inherit" });
    const dsn = readFileSync(join(pg, "dsn"), "utf8").trim();
    if (dsn.startsWith("unavailable")) throw new Error(`deployment: not measured, ${dsn}`);
    const env = { ...process.env, KIVRO_DATABASE: `${dsn} dbname=postgres`, KIVRO_CLIENT_KEY_SECRET: "bench secret, not for any real deployment" };
    const data = join(work, "data");
    const apis = [];
    for (let i = 0; i < 2; i++) {
      const api = await startService(data, ["--role", "api", "--public", "--trust-proxy", "127.0.0.1", "--client-jobs", "1000"], env);
      children.push(api.child);
      apis.push(new URL(api.base).port);
    }
    const worker = await startService(data, ["--role", "worker"], env);
    children.push(worker.child);

    // nginx's workers run as an unprivileged user when started by root: they must reach the cache folder.
    const prefix = join(work, "nginx");
    mkdirSync(join(prefix, "cache"), { recursive: true });
    chmodSync(work, 0o755);
    chmodSync(prefix, 0o755);
    chmodSync(join(prefix, "cache"), 0o777);
    const port = 18000 + Math.floor(Math.random() * 2000);
    const site = readFileSync(join(repoRoot, "docs", "deploy", "nginx-kivro.conf"), "utf8")
      .replace("/var/cache/nginx/kivro", join(prefix, "cache"))
      .replace("listen 80;", `listen 127.0.0.1:${port};`)
      .replace("127.0.0.1:8801", `127.0.0.1:${apis[0]}`)
      .replace("127.0.0.1:8802", `127.0.0.1:${apis[1]}`)
      // wrk's 16 connections come from one address: the per-address limits would measure nginx's refusals.
      .replaceAll(/^\s*limit_(req|conn) [^;]*;$/gm, "");
    writeFileSync(join(prefix, "kivro.conf"), site);
    writeFileSync(
      join(prefix, "nginx.conf"),
      `error_log ${prefix}/error.log;\npid ${prefix}/nginx.pid;\nworker_processes 2;\nevents { worker_connections 1024; }\n` +
        `http {\n access_log off;\n client_body_temp_path ${prefix}/body;\n proxy_temp_path ${prefix}/proxy;\n` +
        ` fastcgi_temp_path ${prefix}/fastcgi;\n uwsgi_temp_path ${prefix}/uwsgi;\n scgi_temp_path ${prefix}/scgi;\n` +
        ` include ${prefix}/kivro.conf;\n}\n`,
    );
    const proxy = spawn(nginx, ["-p", prefix, "-c", join(prefix, "nginx.conf"), "-g", "daemon off;"], { stdio: "ignore" });
    children.push(proxy);
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; i < 50 && !(await fetch(`${base}/api/meta`).then((r) => r.ok, () => false)); i++) {
      await new Promise((r) => setTimeout(r, 100));
    }
    const pet = await makePet(base);
    const deployed = Object.fromEntries(Object.entries(loads(base, pet)).map(([name, url]) => [name, wrk(url)]));
    report(
      "deployment (nginx, 2 API processes, PostgreSQL); baseline: the same load on the embedded service above",
      deployed,
      embedded,
    );
  } catch (error) {
    console.log(error.message);
  } finally {
    for (const child of children.reverse()) await stop(child);
    try {
      execFileSync(join(repoRoot, "scripts", "test-postgres"), ["stop", pg]);
    } catch {}
    rmSync(work, { recursive: true, force: true });
  }
}
