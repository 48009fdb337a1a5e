import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Bubble, bubbleText } from "../../../pages/pet/bubble";
import { defaultSettings, loadPetSettings, loadSettings, petSettingsKey, settingsKey } from "../../../pages/shared/settings";

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

const noVoice = { messages: {}, sounds: {}, customSounds: {} };

describe("bubble text", () => {
  const settings = {
    ...defaultSettings,
    messages: { ...defaultSettings.messages, cry: "   ", happy: "  Yay  ", batteryLow: "" },
  };

  it.each([
    ["the default text", "wave", "", "Hey \u{1F44B}"],
    ["a text of only spaces shows nothing", "cry", "", ""],
    ["white space is trimmed", "happy", "", "Yay"],
    ["a suffix follows after one space", "charging", "45%", "Charging \u{1F50C} 45%"],
    ["an empty text with a suffix shows nothing", "batteryLow", "20%", ""],
  ] as const)("%s", (_name, key, suffix, expected) => {
    expect(bubbleText(settings, noVoice, key, suffix)).toBe(expected);
  });

  it("shows nothing when bubbles are off for all pets or for this one", () => {
    expect(bubbleText({ ...settings, greet: false }, noVoice, "wave")).toBe("");
    expect(bubbleText(settings, { ...noVoice, greet: false }, "wave")).toBe("");
  });

  it("takes the pet's own text, where an empty one means no bubble", () => {
    expect(bubbleText(settings, { ...noVoice, messages: { wave: "Oi" } }, "wave")).toBe("Oi");
    expect(bubbleText(settings, { ...noVoice, messages: { wave: "" } }, "wave")).toBe("");
  });
});

describe("bubble", () => {
  function make() {
    document.body.innerHTML = '<div id="bubble"><span id="bubble-text"></span></div>';
    const element = document.getElementById("bubble")!;
    const bubble = new Bubble(element, document.getElementById("bubble-text")!, "kivro");
    return { bubble, element, text: () => element.textContent };
  }

  it("shows a timed bubble for 1.6 s", () => {
    const { bubble, element, text } = make();
    bubble.show("wave");
    expect(element.classList.contains("show")).toBe(true);
    expect(text()).toBe("Hey \u{1F44B}");
    expect(bubble.stickyShowing()).toBe(false);
    vi.advanceTimersByTime(1599);
    expect(element.classList.contains("show")).toBe(true);
    vi.advanceTimersByTime(1);
    expect(element.classList.contains("show")).toBe(false);
  });

  it("keeps a sticky bubble until hidden, and a new bubble cancels the old timer", () => {
    const { bubble, element } = make();
    bubble.show("wave");
    vi.advanceTimersByTime(1000);
    bubble.show("dragged", { sticky: true });
    vi.advanceTimersByTime(10000);
    expect(bubble.stickyShowing()).toBe(true);
    bubble.hide();
    expect(element.classList.contains("show")).toBe(false);
    expect(bubble.stickyShowing()).toBe(false);
  });

  it("reads the settings afresh at each bubble, and an empty text hides the one showing", () => {
    const { bubble, element, text } = make();
    bubble.show("dragged", { sticky: true });
    localStorage.setItem(petSettingsKey, JSON.stringify({ kivro: { messages: { wave: "" } } }));
    bubble.show("wave");
    expect(element.classList.contains("show")).toBe(false);
    localStorage.setItem(settingsKey, JSON.stringify({ messages: { happy: "Purr" } }));
    bubble.show("happy", { timeMs: 3500 });
    expect(text()).toBe("Purr");
    vi.advanceTimersByTime(3499);
    expect(element.classList.contains("show")).toBe(true);
    expect(loadSettings().messages.happy).toBe("Purr");
    expect(loadPetSettings("kivro").messages.wave).toBe("");
  });
});
