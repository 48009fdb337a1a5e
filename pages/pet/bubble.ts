// The speech bubble above the pet. Its text is read from the settings and the pet's overrides every time it
// is shown, so a change in the main window shows at the pet's next bubble.

import { loadPetSettings, loadSettings, messageFor, type MessageKey, type PetSettings, type Settings } from "../shared/settings";

export const bubbleMs = 1600;
export const batteryBubbleMs = 3500;

export interface BubbleOptions {
  /** Stays until hidden, instead of running out. */
  sticky?: boolean;
  timeMs?: number;
  /** Appended after one space, unless the text is empty (the battery level, "20%"). */
  suffix?: string;
}

/** The text a bubble shows, or "" for no bubble (bubbles off for all pets or for this one, or an empty text). */
export function bubbleText(settings: Settings, voice: PetSettings, key: MessageKey, suffix = ""): string {
  if (!settings.greet || voice.greet === false) return "";
  const text = (messageFor(settings, voice, key) ?? "").trim();
  return text && suffix ? `${text} ${suffix}` : text;
}

export class Bubble {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private sticky = false;

  /** `place` puts the shown bubble where it belongs, once its text is in (it depends on the bubble's size). */
  constructor(
    private readonly element: HTMLElement,
    private readonly textElement: HTMLElement,
    private readonly petId: string,
    private readonly place: () => void = () => undefined,
  ) {}

  show(key: MessageKey, options: BubbleOptions = {}): void {
    const text = bubbleText(loadSettings(), loadPetSettings(this.petId), key, options.suffix);
    clearTimeout(this.timer);
    if (!text) {
      this.element.classList.remove("show");
      this.sticky = false;
      return;
    }
    this.textElement.textContent = text;
    this.element.classList.add("show");
    this.place();
    this.sticky = options.sticky ?? false;
    if (!this.sticky) this.timer = setTimeout(() => this.hide(), options.timeMs ?? bubbleMs);
  }

  hide(): void {
    clearTimeout(this.timer);
    this.sticky = false;
    this.element.classList.remove("show");
  }

  stickyShowing(): boolean {
    return this.sticky && this.element.classList.contains("show");
  }
}
