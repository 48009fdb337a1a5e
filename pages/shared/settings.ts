// The user's preferences, shared by the main window and every pet page through the one local storage of the
// app's origin. Two records: the global settings (`kivro.settings`) and each pet's own settings, its overrides of
// them (`kivro.petVoices`). Every read normalises the stored JSON (older records included) and nothing is cached,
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
/** Stored under the record's first name, so that the pets' settings already written are read on. */
export const petSettingsKey = "kivro.petVoices";

/** The user's own sound file for one event: the absolute path the host stored it under, and its display name. */
export interface CustomSound {
  path: string;
  name: string;
}

type MessageMap = Record<MessageKey, string>;
type SoundMap = Record<SoundEventKey, SoundChoice>;
type CustomSoundMap = Partial<Record<SoundEventKey, CustomSound>>;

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

/**
 * One pet's own settings, where they differ from the global ones: bubbles, sound, size, messages and sounds. Absent
 * switches and empty maps mean "as in the settings".
 */
export interface PetSettings {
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

function readAllPetSettings(): Json {
  try {
    const text = readStorage(petSettingsKey);
    const stored: unknown = text === null ? {} : JSON.parse(text);
    return isObject(stored) ? stored : {};
  } catch {
    return {};
  }
}

function emptyPetSettings(): PetSettings {
  return { messages: {}, sounds: {}, customSounds: {} };
}

function normalisePetSettings(stored: unknown): PetSettings {
  const pet = emptyPetSettings();
  if (!isObject(stored)) return pet;
  if (own(stored, "greet") === false) pet.greet = false;
  if (own(stored, "soundOn") === false) pet.soundOn = false;
  const scale = own(stored, "scale");
  if (typeof scale === "number" && Number.isFinite(scale)) pet.scale = clamp(scale, minPetScale, maxPetScale);
  const messages = own(stored, "messages");
  for (const key of messageKeys) {
    const text = own(messages, key);
    if (typeof text === "string") pet.messages[key] = cutMessage(text);
  }
  pet.customSounds = readCustomSounds(own(stored, "customSounds"));
  const sounds = own(stored, "sounds");
  for (const key of soundEventKeys) {
    const choice = acceptedChoice(own(sounds, key), key, pet.customSounds);
    if (choice !== undefined) pet.sounds[key] = choice;
  }
  return pet;
}

/** One pet's overrides, normalised; an entry with nothing overridden when none are stored. */
export function loadPetSettings(petId: string): PetSettings {
  try {
    return normalisePetSettings(own(readAllPetSettings(), petId));
  } catch {
    return emptyPetSettings();
  }
}

function isEmptyMap(map: unknown): boolean {
  return !isObject(map) || Object.keys(map).length === 0;
}

function holdsNothing(pet: Partial<PetSettings>): boolean {
  return (
    pet.greet !== false &&
    pet.soundOn !== false &&
    (pet.scale === undefined || pet.scale === null) &&
    isEmptyMap(pet.messages) &&
    isEmptyMap(pet.sounds) &&
    isEmptyMap(pet.customSounds)
  );
}

/** Stores one pet's overrides as given; an entry that overrides nothing removes the pet's record instead. */
export function savePetSettings(petId: string, pet: PetSettings): PetSettings {
  try {
    const all = readAllPetSettings();
    if (holdsNothing(pet)) delete all[petId];
    else all[petId] = pet;
    writeStorage(petSettingsKey, all);
  } catch {
    // dropped like any refused write
  }
  return pet;
}

/** Forgets one pet's overrides (after the pet itself was deleted). */
export function deletePetSettings(petId: string): void {
  try {
    const all = readAllPetSettings();
    if (!Object.prototype.hasOwnProperty.call(all, petId)) return;
    delete all[petId];
    writeStorage(petSettingsKey, all);
  } catch {
    // dropped like any refused write
  }
}

/** The scale a pet is shown at: its own size when it has one, else the settings size. */
export function petScaleFor(petId: string): number {
  return loadPetSettings(petId).scale ?? loadSettings().petScale;
}

/** The bubble text for a moment: the pet's own text when it has one (the empty text included), else the global. */
export function messageFor(
  settings: Settings,
  pet: PetSettings | null | undefined,
  key: MessageKey,
): string | undefined {
  const own = pet?.messages?.[key];
  if (typeof own === "string") return own;
  const global = settings.messages?.[key];
  return typeof global === "string" ? global : undefined;
}

/** What a sound event plays for a pet. A pet's own file is used only through the pet's own choice. */
export function soundFor(
  settings: Settings,
  pet: PetSettings | null | undefined,
  key: SoundEventKey,
): { choice: SoundChoice | null; path: string | null } {
  const own = pet?.sounds?.[key];
  if (own !== undefined) return { choice: own, path: pet?.customSounds?.[key]?.path ?? null };
  return { choice: settings.sounds?.[key] ?? null, path: settings.customSounds?.[key]?.path ?? null };
}
