// What the process benches read of /proc: process trees, the CPU time of each thread (from the scheduler, exact
// where the clock ticks of /proc/<pid>/stat would count a cat's whole minute as a few ticks), context switches
// (how often a program wakes up), PSS, and the X side of the bench's private display.
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

/** A child is listed under the thread that started it, so every thread's list is read. */
export function childrenOf(pid) {
  let tasks = [];
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return [];
  }
  const found = [];
  for (const task of tasks) {
    try {
      found.push(...readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number));
    } catch {
      // the thread ended meanwhile
    }
  }
  return found;
}

export function treeOf(pids) {
  const all = new Set();
  const queue = [...pids];
  while (queue.length) {
    const pid = queue.shift();
    if (all.has(pid)) continue;
    all.add(pid);
    queue.push(...childrenOf(pid));
  }
  return [...all];
}

export function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

/** Run time in ns and context switches (voluntary and not) of one thread; null once it has ended. */
function threadCounters(pid, task) {
  try {
    const ns = Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
    const status = readFileSync(`/proc/${pid}/task/${task}/status`, "utf8");
    const switches = [...status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s*(\d+)$/gm)].reduce((sum, m) => sum + Number(m[1]), 0);
    return { ns, switches };
  } catch {
    return null;
  }
}

/**
 * Measures several groups of processes over the same `ms` of wall time: `groups` maps a name to a function
 * answering the group's root pids (read again at every step, so that processes that come and go count). For
 * each group: percent of one core, wake-ups (context switches) per second, and percent by process name. Each
 * thread is read every `stepMs`: one that ends is counted up to its last reading, one born in the window with
 * all it ran.
 */
export async function measureGroups(groups, ms, stepMs = 250) {
  const state = Object.fromEntries(
    Object.keys(groups).map((name) => [name, { last: new Map(), ns: new Map(), switches: 0, names: new Map() }]),
  );
  const read = (first) => {
    for (const [group, roots] of Object.entries(groups)) {
      const s = state[group];
      for (const pid of treeOf(roots())) {
        let tasks;
        try {
          tasks = readdirSync(`/proc/${pid}/task`);
        } catch {
          continue; // ended
        }
        if (!s.names.has(pid)) s.names.set(pid, commandOf(pid));
        for (const task of tasks) {
          const now = threadCounters(pid, task);
          if (!now) continue;
          const key = `${pid}/${task}`;
          const before = s.last.get(key) ?? (first ? now : { ns: 0, switches: 0 });
          s.ns.set(pid, (s.ns.get(pid) ?? 0) + now.ns - before.ns);
          s.switches += now.switches - before.switches;
          s.last.set(key, now);
        }
      }
    }
  };
  const started = process.hrtime.bigint();
  read(true);
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await sleep(Math.min(stepMs, Math.max(0, end - Date.now())));
    read(false);
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const result = {};
  for (const [group, s] of Object.entries(state)) {
    let percent = 0;
    const byName = {};
    for (const [pid, ns] of s.ns) {
      const p = (100 * ns) / 1e9 / seconds;
      percent += p;
      const name = s.names.get(pid) ?? "?";
      byName[name] = (byName[name] ?? 0) + p;
    }
    result[group] = { percent, wakeups: s.switches / seconds, byName };
  }
  return result;
}

export const breakdown = (byName) =>
  Object.entries(byName ?? {})
    .filter(([, p]) => p >= 0.005)
    .sort((a, b) => b[1] - a[1])
    .map(([name, p]) => `${name} ${p.toFixed(2)}`)
    .join(", ");

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** Stops (SIGSTOP) or continues (SIGCONT) every process of the trees under `roots`. */
export function signalTree(roots, signal) {
  for (const pid of treeOf(roots)) {
    try {
      process.kill(pid, signal);
    } catch {
      // ended meanwhile
    }
  }
}

/**
 * The X side of the bench's display: the X server, window manager and compositor that scripts/run-under-xvfb
 * started (it names them in KIVRO_X_PIDS as "role:pid ..."). Throws when the bench runs elsewhere: without them
 * a figure would leave out the work each program causes there.
 */
export function xSidePids() {
  const text = process.env.KIVRO_X_PIDS ?? "";
  const pids = Object.fromEntries(
    text
      .split(/\s+/)
      .filter(Boolean)
      .map((entry) => entry.split(":"))
      .map(([role, pid]) => [role, Number(pid)]),
  );
  for (const role of ["xserver", "wm", "compositor"]) {
    if (!(pids[role] > 0)) {
      throw new Error(`the X side is unknown (${role} missing from KIVRO_X_PIDS): run under scripts/run-under-xvfb --wm --compositor`);
    }
  }
  return pids;
}

/** The cores the bench's programs are pinned to: BENCH_CPUS ("2,3"), else the last four of this machine. */
export function benchCpus() {
  if (process.env.BENCH_CPUS) return process.env.BENCH_CPUS;
  const online = readFileSync("/sys/devices/system/cpu/online", "utf8").trim();
  const cpus = [];
  for (const range of online.split(",")) {
    const [a, b] = range.split("-").map(Number);
    for (let c = a; c <= (b ?? a); c++) cpus.push(c);
  }
  return cpus.slice(-Math.min(4, cpus.length)).join(",");
}

/** Pins every thread of running processes to `cpus`. */
export function pin(pids, cpus) {
  for (const pid of pids) execFileSync("taskset", ["-a", "-cp", cpus, String(pid)], { stdio: "ignore" });
}

/** Kilobytes of PSS of one process, 0 when it is gone. */
export function pssKb(pid) {
  try {
    const match = /^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}
