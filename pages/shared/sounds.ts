// Playback of the pets' sounds: one audio context per page, kept healthy, and at most one sound at a time.
// A new sound or a stop cuts the one before short; the generation counter makes the latest request win while
// a context is still being fetched. Nothing here throws or answers anything: playing is fire-and-forget.

import { assetUrl } from "./host";
import { loadPetSettings, loadSettings, soundFor, type SoundChoice, type SoundEventKey } from "./settings";
import { renderSound, soundRecipes } from "./synth";

export { soundRecipes } from "./synth";

const startDelay = 0.01;
const stopFade = 0.04;
const disconnectAfterMs = 80;
const resumeWaitMs = 1000;
/** How long a new context that has not run yet is waited for before it is given up as broken. */
const startGraceMs = 15000;
const closeWaitMs = 500;
const healthTickMs = 5000;
const longGapMs = 30000;

let context: AudioContext | null = null;
/** The context's audio time and the page's monotonic time at the last start or play. */
let mark: { audio: number; wall: number } | null = null;
/** When the page's context was made, until it is first used running (see `setMark`). */
let startingSince: number | null = null;
let pending: Promise<AudioContext | null> | null = null;
let stopPlaying: (() => void) | null = null;
let generation = 0;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const now = () => performance.now();
const isRunning = (c: BaseAudioContext) => c.state === "running";

/** Running, and its clock keeps up: at least half the wall time passed since the mark, once a second has. */
function healthy(c: AudioContext): boolean {
  if (!isRunning(c)) return false;
  if (!mark) return true;
  const wall = now() - mark.wall;
  return wall < 1000 || (c.currentTime - mark.audio) * 1000 >= wall / 2;
}

function setMark(c: AudioContext): void {
  mark = { audio: c.currentTime, wall: now() };
  startingSince = null;
}

async function makeRun(c: AudioContext): Promise<boolean> {
  if (isRunning(c)) return true;
  await Promise.race([c.resume().catch(() => undefined), wait(resumeWaitMs)]);
  return isRunning(c);
}

async function closeContext(): Promise<void> {
  const c = context;
  context = null;
  mark = null;
  startingSince = null;
  if (c && c.state !== "closed") await Promise.race([c.close().catch(() => undefined), wait(closeWaitMs)]);
}

async function freshContext(): Promise<AudioContext | null> {
  try {
    const current = context;
    if (current && current.state !== "closed") {
      if (healthy(current)) return current;
      if (!isRunning(current) && (await makeRun(current))) {
        setMark(current);
        return current;
      }
      // A new context can take seconds to reach the audio device on a busy machine. It is left to start, and
      // this sound goes unplayed; a new context in its place would only start over.
      if (startingSince !== null && now() - startingSince < startGraceMs) return null;
    }
    await closeContext();
    const created = new AudioContext();
    context = created;
    startingSince = now();
    if (!(await makeRun(created))) return null;
    setMark(created);
    return created;
  } catch {
    context = null;
    return null;
  }
}

/** The page's audio context, running, or null; concurrent callers share one request. */
function getContext(): Promise<AudioContext | null> {
  pending ??= freshContext().finally(() => {
    pending = null;
  });
  return pending;
}

/** A stop for a sound playing through `master`: a quick fade (no click), then its nodes are let go. */
function fadeOut(c: AudioContext, master: GainNode, source?: AudioScheduledSourceNode): () => void {
  return () => {
    const at = c.currentTime;
    master.gain.cancelScheduledValues(at);
    master.gain.setValueAtTime(master.gain.value, at);
    master.gain.linearRampToValueAtTime(0, at + stopFade);
    setTimeout(() => {
      source?.stop();
      master.disconnect();
    }, disconnectAfterMs);
  };
}

async function playSynth(id: string, volume: number): Promise<void> {
  if (!Object.prototype.hasOwnProperty.call(soundRecipes, id)) return;
  const ticket = generation;
  const c = await getContext();
  if (!c || ticket !== generation) return;
  setMark(c);
  const master = c.createGain();
  master.gain.value = 1;
  master.connect(c.destination);
  renderSound(c, master, id, c.currentTime + startDelay, volume);
  stopPlaying = fadeOut(c, master);
}

/** The user's sound files decoded so far, by path, most recently used last. */
const fileSounds = new Map<string, Promise<AudioBuffer>>();
const keptFiles = 8;

/**
 * The user's file, read with fetch and decoded for the audio graph, once per page. It plays through the same
 * context as the built-in sounds rather than a media element: the desktop web view's media player cannot stream
 * from the app's own address, and an audio graph needs no permission to sound when the pet is petted or dropped.
 */
function fileSound(c: AudioContext, path: string): Promise<AudioBuffer> {
  const known = fileSounds.get(path);
  if (known) {
    fileSounds.delete(path);
    fileSounds.set(path, known);
    return known;
  }
  const sound = fetch(assetUrl(path)).then(async (response) => {
    if (!response.ok) throw new Error(`the sound file answered ${response.status}`);
    return c.decodeAudioData(await response.arrayBuffer());
  });
  fileSounds.set(path, sound);
  sound.catch(() => fileSounds.delete(path));
  while (fileSounds.size > keptFiles) fileSounds.delete(fileSounds.keys().next().value as string);
  return sound;
}

async function playFile(path: string, volume: number): Promise<void> {
  const ticket = generation;
  const c = await getContext();
  if (!c || ticket !== generation) return;
  const sound = await fileSound(c, path);
  if (ticket !== generation) return;
  setMark(c);
  const master = c.createGain();
  master.gain.value = Math.min(1, Math.max(0, volume));
  master.connect(c.destination);
  const source = c.createBufferSource();
  source.buffer = sound;
  source.connect(master);
  source.start(c.currentTime + startDelay);
  stopPlaying = fadeOut(c, master, source);
}

/** Cuts the sound playing, and any sound still waiting for its context. */
export function stopSound(): void {
  generation++;
  const stop = stopPlaying;
  stopPlaying = null;
  try {
    stop?.();
  } catch {
    // a node that is already gone needs no stopping
  }
}

/** Plays a choice at `volume` (0 to 1) without asking the settings: `custom` plays `path`, `none` nothing. */
export function playChoice(choice: SoundChoice | string | null | undefined, volume: number, path?: string | null): void {
  stopSound();
  try {
    if (choice === "custom") {
      if (path) void playFile(path, volume).catch((error) => console.warn("[sounds] could not play the sound file", error));
    } else if (choice && choice !== "none") {
      void playSynth(choice, volume).catch(() => undefined);
    }
  } catch (error) {
    console.warn("[sounds] could not play", error);
  }
}

/** Plays what the settings choose for a moment of a pet, when sounds are on for it. */
export function playForEvent(key: SoundEventKey | string, petId = ""): void {
  stopSound();
  const settings = loadSettings();
  const voice = loadPetSettings(petId);
  if (!settings.soundOn || voice.soundOn === false || !(settings.soundVolume > 0)) return;
  const { choice, path } = soundFor(settings, voice, key as SoundEventKey);
  if (choice) playChoice(choice, settings.soundVolume, path);
}

let armed = false;

/** From now on every press in the page makes sure the audio context exists and runs (a user gesture). */
export function armAudio(): void {
  if (armed || typeof window === "undefined") return;
  armed = true;
  window.addEventListener("pointerdown", () => void getContext(), { capture: true });
}

// A context that lived through a sleep of the computer, or a long time hidden, often comes back mute or with a
// stalled clock; it is closed and the next sound makes a new one.
if (typeof window !== "undefined" && typeof document !== "undefined") {
  let lastTick = Date.now();
  setInterval(() => {
    const tick = Date.now();
    if (tick - lastTick > longGapMs) void closeContext();
    lastTick = tick;
  }, healthTickMs);
  let hiddenAt: number | null = document.hidden ? Date.now() : null;
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) {
      hiddenAt = Date.now();
    } else {
      if (hiddenAt !== null && Date.now() - hiddenAt > longGapMs) void closeContext();
      hiddenAt = null;
    }
  });
}
