// The user's preferences, shared by the main window and every pet page through the one local storage of the
// app's origin. Two records: the global settings (`kivro.settings`) and the per-pet overrides
// (`kivro.petVoices`). Every read normalises the stored JSON (older records included) and nothing is cached,
// so a change made in the main window reaches a pet at its next bubble, sound or decision. Every operation is
// synchronous and never throws: unreadable storage reads as the defaults, a refused write is dropped.

import {
  type MessageKey,
  type SoundChoice,
  type SoundEventKey,
  defaultMessages,
  defaultSounds,
  isSoundId,
  maxMessageLength,
  maxPetScale,
  messageKeys,
  minPetScale,
  soundEventKeys,
  soundMigrations,
  soundsVersion,
} from "./vocab";

export * from "./vocab";

export const settingsKey = "kivro.settings";
export const petVoicesKey = "kivro.petVoices";

/** The user's own sound file for one event: the absolute path the host stored it under, and its display name. */
export interface CustomSound {
  path: string;
  name: string;
}

export type MessageMap = Record<MessageKey, string>;
export type SoundMap = Record<SoundEventKey, SoundChoice>;
export type CustomSoundMap = Partial<Record<SoundEventKey, CustomSound>>;

export interface Settings {
  /** Display scale of pets without their own size, 0.5 to 1.5. */
  petScale: number;
  /** Pets may walk along the screen's bottom. */
  wander: boolean;
  /** Accent colour of the main window, "#" and six hex digits. */
  brand: string;
  /** Pets may show speech bubbles. */
  greet: boolean;
  messages: MessageMap;
  /** The low-battery bubble ends with the battery level. */
  batteryPct: boolean;
  /** The charging bubble ends with the battery level. */
  chargingPct: boolean;
  soundOn: boolean;
  /** 0 to 1, for every pet. */
  soundVolume: number;
  sounds: SoundMap;
  customSounds: CustomSoundMap;
  /** The record version the `sounds` were written under; always the current one after a read. */
  soundsVersion: number;
}

/** One pet's overrides. Absent switches and empty maps mean "as in the settings". */
export interface PetVoice {
  greet?: false;
  soundOn?: false;
  /** 0.5 to 1.5. */
  scale?: number;
  messages: Partial<MessageMap>;
  sounds: Partial<SoundMap>;
  customSounds: CustomSoundMap;
}

export const defaultSettings: Readonly<Settings> = Object.freeze({
  petScale: 0.7,
  wander: true,
  brand: "#ffd23f",
  greet: true,
  messages: { ...defaultMessages },
  batteryPct: true,
  chargingPct: true,
  soundOn: true,
  soundVolume: 0.6,
  sounds: { ...defaultSounds },
  customSounds: {},
  soundsVersion,
});

function freshDefaults(): Settings {
  return {
    ...defaultSettings,
    messages: { ...defaultMessages },
    sounds: { ...defaultSounds },
    customSounds: {},
  };
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function own(object: unknown, key: string): unknown {
  return isObject(object) && Object.prototype.hasOwnProperty.call(object, key) ? object[key] : undefined;
}

/** JSON numbers, and strings that spell one, as numbers; anything else is NaN. */
function asNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return Number.NaN;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

function readStorage(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: unknown): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or refused: the write is dropped, the caller still gets its record
  }
}

function readCustomSounds(stored: unknown): CustomSoundMap {
  const result: CustomSoundMap = {};
  for (const key of soundEventKeys) {
    const entry = own(stored, key);
    const path = own(entry, "path");
    if (typeof path !== "string" || path === "") continue;
    const name = own(entry, "name");
    result[key] = { path, name: typeof name === "string" ? name : "Custom" };
  }
  return result;
}

/** A stored choice that names nothing playable (or `custom` without a file) is no choice. */
function acceptedChoice(choice: unknown, key: SoundEventKey, custom: CustomSoundMap): SoundChoice | undefined {
  if (choice === "none" || isSoundId(choice)) return choice;
  if (choice === "custom" && custom[key]) return "custom";
  return undefined;
}

function cutMessage(text: string): string {
  return text.slice(0, maxMessageLength);
}

function normaliseSettings(stored: Json): Settings {
  const record = { ...freshDefaults(), ...stored } as Settings & Json;

  const scale = asNumber(record.petScale);
  record.petScale = clamp(!scale ? defaultSettings.petScale : scale, minPetScale, maxPetScale);
  const volume = asNumber(record.soundVolume);
  record.soundVolume = clamp(Number.isFinite(volume) ? volume : defaultSettings.soundVolume, 0, 1);
  record.brand =
    typeof record.brand === "string" && /^#[0-9a-fA-F]{6}$/.test(record.brand) ? record.brand : defaultSettings.brand;
  record.wander = record.wander !== false;
  record.greet = record.greet !== false;
  record.batteryPct = record.batteryPct !== false;
  record.chargingPct = record.chargingPct !== false;
  record.soundOn = record.soundOn !== false;

  const messages: MessageMap = { ...defaultMessages };
  const greeting = own(stored, "greeting");
  if (typeof greeting === "string") messages.wave = greeting;
  const storedMessages = own(stored, "messages");
  for (const key of messageKeys) {
    const text = own(storedMessages, key);
    if (typeof text === "string") messages[key] = cutMessage(text);
  }
  // `{pct}` was the battery level's placeholder before the level became a suffix of its own.
  messages.batteryLow = messages.batteryLow
    .replace(/\{pct\}%?/g, "")
    .replace(/\s{2,}/g, " ")
    .trim();
  if (messages.charging === "Charging\u2026 \u{1F50C}") messages.charging = defaultMessages.charging;
  record.messages = messages;

  const customSounds = readCustomSounds(own(stored, "customSounds"));
  record.customSounds = customSounds;

  const storedVersion = own(stored, "soundsVersion");
  const version = typeof storedVersion === "number" ? storedVersion : 1;
  const storedSounds = own(stored, "sounds");
  const sounds: SoundMap = { ...defaultSounds };
  for (const key of soundEventKeys) {
    const choice = own(storedSounds, key);
    const wasDefault =
      choice !== undefined && soundMigrations.some((row) => row.version > version && row.sounds[key] === choice);
    if (wasDefault) continue;
    sounds[key] = acceptedChoice(choice, key, customSounds) ?? defaultSounds[key];
  }
  record.sounds = sounds;

  record.soundsVersion = soundsVersion;
  delete record.greeting;
  return record;
}

/** The global settings, normalised; the defaults when nothing (or nothing readable) is stored. */
export function loadSettings(): Settings {
  try {
    const text = readStorage(settingsKey);
    const stored: unknown = text === null ? {} : JSON.parse(text);
    if (!isObject(stored)) return freshDefaults();
    return normaliseSettings(stored);
  } catch {
    return freshDefaults();
  }
}

/**
 * Lays `patch` over the current settings and stores the result. The merge is shallow: a patch's `messages`,
 * `sounds` or `customSounds` replaces that whole map, so pass complete maps. Answers the record stored.
 */
export function saveSettings(patch: Partial<Settings>): Settings {
  const record = { ...loadSettings(), ...patch };
  writeStorage(settingsKey, record);
  return record;
}

/** Sets the accent colour (`--brand`) of the page. */
export function applyBrand(color: string): void {
  try {
    document.documentElement.style.setProperty("--brand", color);
  } catch {
    // no document (a worker or a test without DOM): nothing to colour
  }
}

function readPetVoices(): Json {
  try {
    const text = readStorage(petVoicesKey);
    const stored: unknown = text === null ? {} : JSON.parse(text);
    return isObject(stored) ? stored : {};
  } catch {
    return {};
  }
}

function emptyVoice(): PetVoice {
  return { messages: {}, sounds: {}, customSounds: {} };
}

function normaliseVoice(stored: unknown): PetVoice {
  const voice = emptyVoice();
  if (!isObject(stored)) return voice;
  if (own(stored, "greet") === false) voice.greet = false;
  if (own(stored, "soundOn") === false) voice.soundOn = false;
  const scale = own(stored, "scale");
  if (typeof scale === "number" && Number.isFinite(scale)) voice.scale = clamp(scale, minPetScale, maxPetScale);
  const messages = own(stored, "messages");
  for (const key of messageKeys) {
    const text = own(messages, key);
    if (typeof text === "string") voice.messages[key] = cutMessage(text);
  }
  voice.customSounds = readCustomSounds(own(stored, "customSounds"));
  const sounds = own(stored, "sounds");
  for (const key of soundEventKeys) {
    const choice = acceptedChoice(own(sounds, key), key, voice.customSounds);
    if (choice !== undefined) voice.sounds[key] = choice;
  }
  return voice;
}

/** One pet's overrides, normalised; an entry with nothing overridden when none are stored. */
export function loadPetVoice(petId: string): PetVoice {
  try {
    return normaliseVoice(own(readPetVoices(), petId));
  } catch {
    return emptyVoice();
  }
}

function isEmptyMap(map: unknown): boolean {
  return !isObject(map) || Object.keys(map).length === 0;
}

function holdsNothing(voice: Partial<PetVoice>): boolean {
  return (
    voice.greet !== false &&
    voice.soundOn !== false &&
    (voice.scale === undefined || voice.scale === null) &&
    isEmptyMap(voice.messages) &&
    isEmptyMap(voice.sounds) &&
    isEmptyMap(voice.customSounds)
  );
}

/** Stores one pet's overrides as given; an entry that overrides nothing removes the pet's record instead. */
export function savePetVoice(petId: string, voice: PetVoice): PetVoice {
  try {
    const all = readPetVoices();
    if (holdsNothing(voice)) delete all[petId];
    else all[petId] = voice;
    writeStorage(petVoicesKey, all);
  } catch {
    // dropped like any refused write
  }
  return voice;
}

/** Forgets one pet's overrides (after the pet itself was deleted). */
export function deletePetVoice(petId: string): void {
  try {
    const all = readPetVoices();
    if (!Object.prototype.hasOwnProperty.call(all, petId)) return;
    delete all[petId];
    writeStorage(petVoicesKey, all);
  } catch {
    // dropped like any refused write
  }
}

/** The scale a pet is shown at: its own size when it has one, else the settings size. */
export function petScaleFor(petId: string): number {
  return loadPetVoice(petId).scale ?? loadSettings().petScale;
}

/** The bubble text for a moment: the pet's own text when it has one (the empty text included), else the global. */
export function messageFor(
  settings: Settings,
  voice: PetVoice | null | undefined,
  key: MessageKey,
): string | undefined {
  const own = voice?.messages?.[key];
  if (typeof own === "string") return own;
  const global = settings.messages?.[key];
  return typeof global === "string" ? global : undefined;
}

/** What a sound event plays for a pet. A pet's own file is used only through the pet's own choice. */
export function soundFor(
  settings: Settings,
  voice: PetVoice | null | undefined,
  key: SoundEventKey,
): { choice: SoundChoice | null; path: string | null } {
  const own = voice?.sounds?.[key];
  if (own !== undefined) return { choice: own, path: voice?.customSounds?.[key]?.path ?? null };
  return { choice: settings.sounds?.[key] ?? null, path: settings.customSounds?.[key]?.path ?? null };
}
