// kivro-service under load on loopback, against nginx serving byte-identical static files: GET of a job record
// (what every client polls every 3 s per pending job), of the first marketplace page (36 pets) and of a sheet under
// /files/, with `wrk` at 16 and 128 connections. The service and nginx run on the same pinned cores (wrk on others)
// and take turns, rounds interleaved, medians printed. Then the same loads against the deployment of docs/deploy:
// two API processes on a throwaway PostgreSQL server (scripts/test-postgres), one worker process, nginx in front
// with docs/deploy/nginx-kivro.conf, each as a ratio to the embedded service's figure. Not a test: it prints
// figures.
//
//   node bench/service.bench.mjs          (KIVRO_BUILD_DIR as for the e2e tests; needs wrk and nginx,
//                                          /usr/sbin/nginx or KIVRO_NGINX; the deployment part needs PostgreSQL)
//   SECONDS_PER_RUN=4, ROUNDS=2; BENCH_CPUS the servers' cores (default: the last four), wrk gets the four before.
//   KIVRO_SERVICE_BEFORE=<other kivro-service binaries, ":" between>: those builds too, on the same data, in the
//   same rounds (earlier commits, to tell what a change did); SKIP_DEPLOYMENT=1 leaves out the deployment part.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { benchCpus, median } from "./lib/proc.mjs";

const repoRoot = resolve(import.meta.dirname, "..");
const buildDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build");
const seconds = Number(process.env.SECONDS_PER_RUN ?? 4);
const rounds = Number(process.env.ROUNDS ?? 2);
const serverCpus = benchCpus();
const wrkCpus = (() => {
  const own = serverCpus.split(",").map(Number);
  const before = Array.from({ length: 4 }, (_, i) => own[0] - 4 + i).filter((c) => c >= 0);
  return (before.length ? before : own).join(",");
})();
const nginx = process.env.KIVRO_NGINX ?? "/usr/sbin/nginx";

const before = (process.env.KIVRO_SERVICE_BEFORE ?? "").split(":").filter(Boolean);

function startService(dataDir, extra = [], env = process.env, binary = join(buildDir, "bin", "kivro-service")) {
  const child = spawn("taskset", ["-c", serverCpus, binary, "serve", "--listen", "127.0.0.1:0", "--data", dataDir, "--pace", "0", ...extra], {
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

/** Shares copies of `pet` (a finished job) until the marketplace lists at least `count` pets (approved at once). */
async function fillMarketplace(base, pet, count) {
  const petJson = JSON.parse(await (await fetch(`${base}${pet.files.petJson}`)).text());
  const sheet = new Uint8Array(await (await fetch(`${base}${pet.files.spritesheet}`)).arrayBuffer());
  const listed = async () =>
    (await (await fetch(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=100`)).json()).pets.length;
  for (let i = 1, have = await listed(); have < count; i++, have++) {
    const form = new FormData();
    form.append("sourceId", `bench-share-${i}`);
    form.append("petJson", new Blob([JSON.stringify({ ...petJson, id: `bench-share-${i}`, displayName: `Bench ${i}` })], { type: "application/json" }), "pet.json");
    form.append("spritesheet", new Blob([sheet], { type: "image/webp" }), "spritesheet.webp");
    const sent = await fetch(`${base}/api/marketplace/submit`, { method: "POST", body: form });
    if (sent.status !== 201) throw new Error(`sharing a pet answered ${sent.status}: ${await sent.text()}`);
  }
}

function wrk(url, connections = 16) {
  const threads = String(Math.min(4, wrkCpus.split(",").length));
  const run = (duration, latency) =>
    execFileSync(
      "taskset",
      ["-c", wrkCpus, "wrk", "-t", threads, "-c", String(connections), "-d", duration, ...(latency ? ["--latency"] : []), url],
      { encoding: "utf8" },
    );
  // A short pass first, so connections, threads and their database handles are warm before measuring.
  run("1s", false);
  const out = run(`${seconds}s`, true);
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
  "job record": `${base}/api/pets/${pet.id}`,
  "marketplace page": `${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`,
  "sheet": `${base}${pet.files.spritesheet}`,
});

const stop = async (child) => {
  if (child.exitCode !== null) return;
  child.kill("SIGTERM");
  await new Promise((r) => child.once("exit", r));
};

/** nginx serving `files` (name -> bytes) from a folder of its own on a free port, pinned to the servers' cores. */
async function startStaticNginx(work, files) {
  if (!existsSync(nginx)) throw new Error(`nginx is not installed (${nginx}; scripts/install-deps bench installs it)`);
  const root = join(work, "root");
  mkdirSync(root, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(root, name), bytes);
  chmodSync(work, 0o755);
  chmodSync(root, 0o755);
  const port = 20000 + Math.floor(Math.random() * 2000);
  writeFileSync(
    join(work, "nginx.conf"),
    `error_log ${work}/error.log;\npid ${work}/nginx.pid;\nworker_processes ${serverCpus.split(",").length};\n` +
      `events { worker_connections 1024; }\nhttp {\n access_log off;\n sendfile on;\n tcp_nopush on;\n` +
      ` keepalive_requests 1000000;\n types { application/json json; image/webp webp; }\n` +
      ` client_body_temp_path ${work}/body;\n proxy_temp_path ${work}/proxy;\n fastcgi_temp_path ${work}/fastcgi;\n` +
      ` uwsgi_temp_path ${work}/uwsgi;\n scgi_temp_path ${work}/scgi;\n` +
      ` server {\n  listen 127.0.0.1:${port};\n  root ${root};\n }\n}\n`,
  );
  const child = spawn("taskset", ["-c", serverCpus, nginx, "-p", work, "-c", join(work, "nginx.conf"), "-g", "daemon off;"], {
    stdio: ["ignore", "ignore", "pipe"],
  });
  let said = "";
  child.stderr.on("data", (chunk) => (said += chunk));
  const base = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 50; i++) {
    if (child.exitCode !== null) throw new Error(`nginx ended (${child.exitCode}): ${said}`);
    if (await fetch(`${base}/${Object.keys(files)[0]}`).then((r) => r.ok, () => false)) return { child, base };
    await new Promise((r) => setTimeout(r, 100));
  }
  await stop(child);
  throw new Error(`nginx did not answer on ${base}: ${said}`);
}

// The embedded service, as the app runs it, against nginx serving the same bytes.
let embedded;
{
  const dataDir = mkdtempSync(join(tmpdir(), "kivro-service-bench-"));
  const staticDir = mkdtempSync(join(tmpdir(), "kivro-nginx-bench-"));
  // As the app starts it: its reads are not logged.
  const asTheApp = ["--auto-approve", "--quiet-reads"];
  const { child, base } = await startService(dataDir, asTheApp);
  let proxy;
  const earlier = [];
  try {
    const pet = await makePet(base);
    await fillMarketplace(base, pet, 36);
    const urls = loads(base, pet);
    const staticNames = { "job record": "job.json", "marketplace page": "market.json", sheet: "sheet.webp" };
    const files = {};
    for (const [name, url] of Object.entries(urls)) {
      const answer = await fetch(url);
      if (!answer.ok) throw new Error(`GET ${url} answered ${answer.status}`);
      files[staticNames[name]] = Buffer.from(await answer.arrayBuffer());
    }
    const listed = JSON.parse(files["market.json"]).pets.length;
    if (listed !== 36) throw new Error(`the first marketplace page lists ${listed} pets, not 36`);
    proxy = await startStaticNginx(staticDir, files);
    for (const binary of before) {
      // The same records and files, served by an earlier build from the same folder (SQLite lets both read).
      const other = await startService(dataDir, asTheApp, process.env, resolve(binary));
      earlier.push({ ...other, binary });
      for (const [name, url] of Object.entries(urls)) {
        const answer = await fetch(url.replace(base, other.base));
        if (!answer.ok) throw new Error(`GET ${url} from ${binary} answered ${answer.status}`);
        if (!Buffer.from(await answer.arrayBuffer()).equals(files[staticNames[name]])) {
          throw new Error(`${binary} answers ${name} with other bytes`);
        }
      }
    }
    const runs = {};
    const loadAtStart = loadavg().map((l) => l.toFixed(1)).join(" ");
    for (let round = 0; round < rounds; round++) {
      for (const connections of [16, 128]) {
        for (const [name, url] of Object.entries(urls)) {
          const key = `${name} @${connections}`;
          runs[key] ??= { service: [], nginx: [], ...Object.fromEntries(earlier.map((_, i) => [`before ${i}`, []])) };
          const sides = [
            ["service", url],
            ["nginx", `${proxy.base}/${staticNames[name]}`],
            ...earlier.map((other, i) => [`before ${i}`, url.replace(base, other.base)]),
          ];
          if (round % 2) sides.reverse();
          for (const [side, target] of sides) runs[key][side].push(wrk(target, connections));
        }
      }
    }
    const med = (list) => ({
      rate: median(list.map((r) => r.rate)),
      p50: median(list.map((r) => r.p50)),
      p99: median(list.map((r) => r.p99)),
      errors: list.reduce((sum, r) => sum + r.errors, 0),
    });
    console.log(
      `service GET ÷ nginx serving byte-identical static files (wrk ${seconds} s on loopback, servers on cores ` +
        `${serverCpus}, wrk on ${wrkCpus}, ${rounds} interleaved rounds, medians; goal ≥ 0.5, p99 at 128 within 5×; ` +
        `load average ${loadAtStart} at the start, ${loadavg().map((l) => l.toFixed(1)).join(" ")} at the end):`,
    );
    const line = (label, service, static_) =>
      `  ${label.padEnd(22)} ${(service.rate / static_.rate).toFixed(2)} of nginx's requests/s, p99 ${(service.p99 / static_.p99).toFixed(1)}×` +
      `   (${service.rate.toFixed(0)} vs ${static_.rate.toFixed(0)} req/s; p99 ${service.p99.toFixed(2)} vs ${static_.p99.toFixed(2)} ms` +
      `${service.errors ? `; ${service.errors} non-2xx` : ""})`;
    for (const [key, sides] of Object.entries(runs)) {
      console.log(line(key, med(sides.service), med(sides.nginx)));
      earlier.forEach((other, i) => console.log(line(`  ${other.binary}`, med(sides[`before ${i}`]), med(sides.nginx))));
    }
    embedded = Object.fromEntries(Object.keys(urls).map((name) => [name, med(runs[`${name} @16`].service)]));
  } finally {
    if (proxy) await stop(proxy.child);
    for (const other of earlier) await stop(other.child);
    await stop(child);
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(staticDir, { recursive: true, force: true });
  }
}

// The deployment: nginx → two API processes → PostgreSQL, one worker process, files in a shared folder.
if (process.env.SKIP_DEPLOYMENT === "1") {
  console.log("deployment: not measured (SKIP_DEPLOYMENT=1)");
} else if (!existsSync(nginx)) {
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
