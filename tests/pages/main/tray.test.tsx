import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const host = vi.hoisted(() => ({
  answer: null as null | { resolve: (value: unknown) => void; reject: (error: unknown) => void },
  handlers: new Map<string, (payload: unknown) => void>(),
}));
vi.mock("../../../pages/shared/host", () => ({
  invoke: (command: string) => {
    if (command !== "tray_visible") throw new Error(`unexpected ${command}`);
    return new Promise((resolve, reject) => (host.answer = { resolve, reject }));
  },
  listen: (event: string, handler: (payload: unknown) => void) => {
    host.handlers.set(event, handler);
    return () => host.handlers.delete(event);
  },
}));

import { useTrayShown } from "../../../pages/main/app/tray";

function Probe() {
  return <p>{useTrayShown() ? "shown" : "hidden"}</p>;
}

describe("whether the tray shows the icon", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    root = document.createElement("div");
    act(() => render(<Probe />, root));
  });
  afterEach(() => act(() => render(null, root)));

  const answer = (settle: (a: NonNullable<typeof host.answer>) => void) => act(async () => settle(host.answer!));
  const event = (payload: unknown) => act(() => host.handlers.get("tray-visible")!(payload));

  it.each<[string, (a: NonNullable<typeof host.answer>) => void, string]>([
    ["the host says hidden", (a) => a.resolve(false), "hidden"],
    ["the host says shown", (a) => a.resolve(true), "shown"],
    ["the host does not know the command", (a) => a.reject("unknown command: tray_visible"), "shown"],
  ])("%s", async (_, settle, expected) => {
    expect(root.textContent).toBe("shown");
    await answer(settle);
    expect(root.textContent).toBe(expected);
  });

  it("follows events, and an event before the first answer wins over it", async () => {
    event(false);
    await answer((a) => a.resolve(true));
    expect(root.textContent).toBe("hidden");
    event(true);
    expect(root.textContent).toBe("shown");
    event(false);
    expect(root.textContent).toBe("hidden");
  });
});
