import { render } from "preact";
import { act } from "preact/test-utils";
import { useState } from "preact/hooks";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tip, tipDelayMs } from "../../../pages/main/ui/tip";

/** A "Use Settings" button that goes away when pressed, as in the size section. */
function SelfRemoving({ onMount }: { onMount?: (drop: () => void) => void }) {
  const [own, setOwn] = useState(true);
  onMount?.(() => setOwn(false));
  return own ? (
    <Tip text="Use the Settings size (70%)">
      <button type="button" onClick={() => setOwn(false)}>
        Use Settings
      </button>
    </Tip>
  ) : (
    <p>Same as Settings</p>
  );
}

describe("drawn tips", () => {
  let root: HTMLDivElement;
  beforeEach(() => {
    vi.useFakeTimers();
    root = document.createElement("div");
    document.body.append(root);
  });
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
    vi.useRealTimers();
  });

  const tip = () => document.querySelector(".tip");
  const rest = async (element: Element) => {
    await act(async () => {
      element.dispatchEvent(new Event("pointerenter"));
      await vi.advanceTimersByTimeAsync(tipDelayMs);
    });
  };

  it("shows after the pointer rests, describes the control, and puts no native title anywhere", async () => {
    act(() => render(<SelfRemoving />, root));
    const button = root.querySelector("button")!;
    expect(root.querySelector("[title]")).toBeNull();
    expect(document.getElementById(button.getAttribute("aria-describedby")!)?.textContent).toBe("Use the Settings size (70%)");
    await act(async () => {
      button.parentElement!.dispatchEvent(new Event("pointerenter"));
      await vi.advanceTimersByTimeAsync(tipDelayMs - 50);
    });
    expect(tip()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(50));
    expect(tip()?.textContent).toBe("Use the Settings size (70%)");
    act(() => void button.parentElement!.dispatchEvent(new Event("pointerleave")));
    expect(tip()).toBeNull();
  });

  it.each<[string, (button: HTMLButtonElement, drop: () => void) => void]>([
    ["its control removes itself when clicked", (button) => (button.dispatchEvent(new Event("pointerdown", { bubbles: true })), button.click())],
    ["its control is clicked by keyboard", (button) => button.click()],
    ["its control is taken away from outside", (_, drop) => drop()],
  ])("is gone once %s", async (_, remove) => {
    let drop = () => {};
    act(() => render(<SelfRemoving onMount={(d) => (drop = d)} />, root));
    const button = root.querySelector("button")!;
    await rest(button.parentElement!);
    expect(tip()).not.toBeNull();
    act(() => remove(button, drop));
    expect(root.textContent).toBe("Same as Settings");
    expect(tip()).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(tipDelayMs * 4));
    expect(tip()).toBeNull();
  });

  it("does not describe a control with what its name already says", () => {
    act(() =>
      render(
        <Tip text="Delete pet">
          <button type="button" aria-label="Delete pet">
            x
          </button>
        </Tip>,
        root,
      ),
    );
    expect(root.querySelector("button")!.hasAttribute("aria-describedby")).toBe(false);
  });

  it("swallows a click on a disabled control's wrapper, so a clickable card around it does not open", () => {
    const open = vi.fn();
    act(() =>
      render(
        <div onClick={open}>
          <Tip text="Delete pet">
            <button type="button" aria-label="Delete Pip" disabled>
              x
            </button>
          </Tip>
        </div>,
        root,
      ),
    );
    (root.querySelector(".tip-host") as HTMLElement).click();
    expect(open).not.toHaveBeenCalled();
  });
});
