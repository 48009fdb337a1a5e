import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { UpdateController, type UpdateDeps } from "../../../../pages/main/update/controller";
import { dismissedVersionKey, UpdatePrompt } from "../../../../pages/main/update/prompt";

/** A controller whose host offers `version` (downloaded at once) and records restarts; `refusal` fails them. */
function readyController(version: string, restarts: string[], refusal?: string) {
  const deps: UpdateDeps = {
    check: async () => ({ version, currentVersion: "0.1.16", date: null, body: null, rawJson: {} }),
    download: async () => null,
    install: async () => void restarts.push("install"),
    restart: async () => {
      restarts.push("restart");
      if (refusal) throw refusal;
    },
    restartFailed: (text) => void restarts.push(`told: ${text}`),
    onCloseRequested: () => () => undefined,
    onFocus: () => () => undefined,
    setInterval: () => 0,
    clearInterval: () => undefined,
  };
  return new UpdateController(deps);
}

describe("the update prompt", () => {
  let root: HTMLDivElement;
  let restarts: string[];
  beforeEach(() => {
    localStorage.clear();
    restarts = [];
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  const show = async (controller: UpdateController) => {
    await act(async () => render(<UpdatePrompt key={Math.random()} controller={controller} />, root));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
  };
  const dialog = () => root.querySelector('[role="dialog"]');
  const button = (name: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === name)!;

  it("shows a downloaded version, named by its heading, with Restart now focused", async () => {
    await show(readyController("0.2.0", restarts));
    expect(dialog()?.getAttribute("aria-modal")).toBe("true");
    const heading = document.getElementById(dialog()!.getAttribute("aria-labelledby")!);
    expect(heading?.textContent).toBe("Update ready");
    expect(root.textContent).toContain("Version 0.2.0 is downloaded. Restart Kivro to start using it.");
    expect(document.activeElement).toBe(button("Restart now"));
    await act(async () => button("Restart now").click());
    expect(restarts).toEqual(["install", "restart"]);
  });

  it("steps aside when the restart fails, for the notice that says so, without putting the version off", async () => {
    await show(readyController("0.2.0", restarts, "Kivro couldn't restart (Text file busy)."));
    await act(async () => button("Restart now").click());
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(restarts).toEqual(["install", "restart", "told: Kivro couldn't restart (Text file busy)."]);
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(dismissedVersionKey)).toBeNull();
  });

  it("Later puts off that version for good; a newer one asks again", async () => {
    await show(readyController("0.2.0", restarts));
    await act(async () => button("Later").click());
    expect(dialog()).toBeNull();
    expect(localStorage.getItem(dismissedVersionKey)).toBe("0.2.0");

    // A new page (a restart of the window's page): the same version stays quiet.
    await show(readyController("0.2.0", restarts));
    expect(dialog()).toBeNull();
    await show(readyController("0.3.0", restarts));
    expect(dialog()).not.toBeNull();
    expect(restarts).toEqual([]);
  });
});
