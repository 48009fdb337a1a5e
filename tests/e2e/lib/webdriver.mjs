// A small W3C WebDriver client over plain `fetch`, for WebKitWebDriver driving an embedding app.
//
// `WebDriver.start` runs /usr/bin/WebKitWebDriver on a free loopback port with the given environment (the app it
// launches inherits that environment); `driver.newSession(binary, args)` launches the app and answers a `Session`.
// Every failed command throws a `WebDriverError` carrying the protocol's error code and message.
import { spawn } from "node:child_process";
import { createServer } from "node:net";

export const webDriverBinary = process.env.WEBKIT_WEBDRIVER ?? "/usr/bin/WebKitWebDriver";

export class WebDriverError extends Error {
  constructor(command, status, error, message) {
    super(`${command}: ${error} (${status}): ${message}`);
    this.status = status;
    this.error = error;
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((ok, fail) => server.listen(0, "127.0.0.1", ok).on("error", fail));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return port;
}

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// No command of ours takes this long; a driver that stops answering fails the command instead of hanging it.
const commandTimeoutMs = 90000;

async function request(base, method, path, body) {
  let response;
  let text;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json; charset=utf-8" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(commandTimeoutMs),
    });
    text = await response.text();
  } catch (error) {
    throw new WebDriverError(`${method} ${path}`, 0, "no answer", String(error));
  }
  let json = null;
  try {
    json = JSON.parse(text);
  } catch {
    // a non-JSON answer is reported below with its text
  }
  const value = json?.value;
  if (!response.ok || (value && typeof value === "object" && "error" in value && value.error)) {
    throw new WebDriverError(`${method} ${path}`, response.status, value?.error ?? "unknown error", value?.message ?? text);
  }
  return value;
}

export class WebDriver {
  /**
   * @param {object} options
   * @param {Record<string,string>} options.env environment of the driver and of every app it launches
   */
  static async start({ env }) {
    const port = await freePort();
    const child = spawn(webDriverBinary, [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    const driver = new WebDriver(child, `http://127.0.0.1:${port}`);
    const deadline = Date.now() + 15000;
    for (;;) {
      if (driver.exitCode !== undefined) throw new Error(`WebKitWebDriver ended (${driver.exitCode}): ${driver.log}`);
      try {
        const status = await request(driver.base, "GET", "/status");
        if (status?.ready !== false) return driver;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) {
        await driver.stop();
        throw new Error(`WebKitWebDriver did not answer on port ${port}: ${driver.log}`);
      }
      await sleep(50);
    }
  }

  /** Everything the driver and the apps it launched printed, for failure messages. */
  log = "";
  exitCode = undefined;

  constructor(child, base) {
    this.child = child;
    this.base = base;
    const keep = (chunk) => {
      this.log = (this.log + chunk.toString()).slice(-20000);
    };
    child.stdout.on("data", keep);
    child.stderr.on("data", keep);
    this.exited = new Promise((ok) =>
      child.on("exit", (code, signal) => {
        this.exitCode = code ?? signal;
        ok(this.exitCode);
      }),
    );
  }

  /** Launches `binary` with `args` under automation and answers the session driving its first view. */
  async newSession(binary, args = []) {
    const value = await request(this.base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    return new Session(this.base, value.sessionId, value.capabilities);
  }

  async stop() {
    if (this.exitCode === undefined) {
      this.child.kill("SIGTERM");
      const killed = await Promise.race([this.exited, sleep(5000).then(() => "timeout")]);
      if (killed === "timeout") {
        this.child.kill("SIGKILL");
        await this.exited;
      }
    }
  }
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
  }

  #call(method, path = "", body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  /** Runs `script` (a function body) in the current window; `arguments` holds `args`. */
  execute(script, args = []) {
    return this.#call("POST", "/execute/sync", { script, args });
  }

  /** Runs `script` with the callback as the last of `arguments`; answers what the page hands the callback. */
  executeAsync(script, args = []) {
    return this.#call("POST", "/execute/async", { script, args });
  }

  setTimeouts(timeouts) {
    return this.#call("POST", "/timeouts", timeouts);
  }

  url() {
    return this.#call("GET", "/url");
  }

  windowHandle() {
    return this.#call("GET", "/window");
  }

  windowHandles() {
    return this.#call("GET", "/window/handles");
  }

  switchToWindow(handle) {
    return this.#call("POST", "/window", { handle });
  }

  /** Closes the current browsing context; answers the handles left. */
  closeWindow() {
    return this.#call("DELETE", "/window");
  }

  /** The current window's pixels as PNG bytes. */
  async screenshot() {
    return Buffer.from(await this.#call("GET", "/screenshot"), "base64");
  }

  /** Ends the session; the driver ends the app it launched. */
  async delete() {
    try {
      await this.#call("DELETE");
    } catch {
      // the app may be gone already
    }
  }
}
