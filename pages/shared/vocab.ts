// The fixed vocabulary shared by the main window and the pet pages: the synthesized sounds, the moments that
// play a sound, the moments that show a bubble, their default texts, and the accent colours. Order matters:
// the main window lists them in exactly this order.

export const minPetScale = 0.5;
export const maxPetScale = 1.5;
/** The main window's size steppers move by this much and round to one decimal. */
export const petScaleStep = 0.1;

export const soundList = [
  { id: "hi", label: "Hi!" },
  { id: "giggle", label: "Giggle" },
  { id: "whee", label: "Whee!" },
  { id: "whimper", label: "Sob" },
  { id: "plug", label: "Plug in" },
  { id: "powerup", label: "Power up" },
  { id: "fanfare", label: "Fanfare" },
  { id: "powerdown", label: "Power down" },
  { id: "pop", label: "Pop" },
  { id: "chirp", label: "Chirp" },
  { id: "squeak", label: "Squeak" },
  { id: "boing", label: "Boing" },
  { id: "thud", label: "Thud" },
  { id: "bell", label: "Bell" },
] as const;

export type SoundId = (typeof soundList)[number]["id"];
/** What plays for a sound event: a synthesized sound, silence, or the user's own file for that event. */
export type SoundChoice = SoundId | "none" | "custom";

export const soundEvents = [
  { key: "click", label: "Click", when: "When you click it" },
  { key: "hover", label: "Petting", when: "When you rub the cursor on it" },
  { key: "pickup", label: "Pick up", when: "When you start dragging it" },
  { key: "drop", label: "Drop", when: "When it lands at the bottom" },
  { key: "cry", label: "Cry", when: "After a long fall" },
  { key: "charging", label: "Charging", when: "When you plug in" },
  { key: "full", label: "Fully charged", when: "When it hits 100%" },
  { key: "low", label: "Battery low", when: "At 20% and 10%" },
] as const;

export type SoundEventKey = (typeof soundEvents)[number]["key"];

export const defaultSounds: Readonly<Record<SoundEventKey, SoundId>> = {
  click: "hi",
  hover: "giggle",
  pickup: "whee",
  drop: "thud",
  cry: "whimper",
  charging: "plug",
  full: "fanfare",
  low: "powerdown",
};

/**
 * Earlier default sounds, each row naming the record version that replaced them. A stored choice equal to an
 * earlier default, in a record written before that version, was never really chosen and reads as today's default.
 */
export const soundMigrations: ReadonlyArray<{ version: number; sounds: Partial<Record<SoundEventKey, SoundId>> }> = [
  { version: 2, sounds: { click: "pop", hover: "chirp", pickup: "squeak" } },
  { version: 3, sounds: { charging: "powerup" } },
];

/** The version of the settings record this code writes. */
export const soundsVersion = 3;

export const messageEvents = [
  { key: "wave", label: "Hi", when: "When you click it" },
  { key: "happy", label: "Happy", when: "When you pet it" },
  { key: "dragged", label: "Picked up", when: "While you drag it" },
  { key: "cry", label: "Cry", when: "After a long fall" },
  { key: "charging", label: "Charging", when: "When you plug in" },
  { key: "full", label: "Fully charged", when: "When it hits 100%" },
  { key: "batteryLow", label: "Battery low", when: "At 20% and 10%" },
] as const;

export type MessageKey = (typeof messageEvents)[number]["key"];

/** A bubble text holds at most this many UTF-16 code units; the empty text means no bubble. */
export const maxMessageLength = 30;

export const defaultMessages: Readonly<Record<MessageKey, string>> = {
  wave: "Hey \u{1F44B}",
  happy: "Yeah! \u{1F604}",
  dragged: "Leave me! \u{1F620}",
  cry: "I'm hurt \u{1F622}",
  charging: "Charging \u{1F50C}",
  full: "All charged up! \u{1F50B}",
  batteryLow: "Battery low \u{1FAAB}",
};

export const accentColors = [
  { id: "lemon", label: "Lemon", value: "#ffd23f" },
  { id: "bubblegum", label: "Bubblegum", value: "#ff9cc7" },
  { id: "sky", label: "Sky", value: "#86c8ff" },
  { id: "mint", label: "Mint", value: "#92e6ad" },
  { id: "grape", label: "Grape", value: "#c7adff" },
  { id: "tangerine", label: "Tangerine", value: "#ffb067" },
] as const;

const soundIds: ReadonlySet<string> = new Set(soundList.map((sound) => sound.id));
export const soundEventKeys: readonly SoundEventKey[] = soundEvents.map((event) => event.key);
export const messageKeys: readonly MessageKey[] = messageEvents.map((event) => event.key);

export function isSoundId(value: unknown): value is SoundId {
  return typeof value === "string" && soundIds.has(value);
}
