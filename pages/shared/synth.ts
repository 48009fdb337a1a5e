// The pets' synthesized sounds: small recipes of tones, voiced syllables and noise breaths, rendered with the
// web audio graph into any audio context (a page's live context, or an offline one to check them).
// Times are seconds from the sound's start, frequencies hertz, gains relative peaks scaled by the volume.

import type { SoundId } from "./vocab";

interface Tone {
  type: "sine" | "triangle";
  /** Frequency at the start and the end, joined by an exponential glide. */
  from: number;
  to: number;
  at?: number;
  length: number;
  gain: number;
  /** Vibrato rate in hertz, 6 % of `from` deep. */
  wobble?: number;
}

interface Voice {
  at?: number;
  /** Length of the voiced part, after the breathy onset. */
  length: number;
  /** Start and end frequency of the sawtooth source. */
  pitch: [number, number];
  /** Band centres, each a start and an end frequency. */
  formants: Array<[number, number]>;
  gain: number;
  /** Length of a breathy noise onset before the voiced part; 0 or absent for none. */
  breath?: number;
  /** Rate in hertz, depth in hertz. */
  vibrato?: [number, number];
  /** Rate in hertz, depth 0 to 1: the level swings between 1 − depth and 1. */
  tremolo?: [number, number];
}

interface Breath {
  at: number;
  length: number;
  /** Band centre at the start and the end. */
  from: number;
  to: number;
  gain: number;
}

interface Recipe {
  tones?: Tone[];
  voice?: Voice[];
  breaths?: Breath[];
}

const silence = 0.0001;
const leastPeak = 0.0002;
const toneAttack = 0.008;
const voiceAttack = 0.025;
const voiceLevel = 0.9;
const toneLevel = 0.5;
const formantWeights = [1, 0.55, 0.25];
const otherFormantWeight = 0.2;
const formantQ = 7;
const noiseQ = 1.2;

function tone(type: Tone["type"], at: number, length: number, from: number, to: number, gain: number, wobble?: number): Tone {
  return wobble === undefined ? { type, at, length, from, to, gain } : { type, at, length, from, to, gain, wobble };
}

const giggle: Voice[] = [0, 1, 2, 3].map((n) => ({
  at: 0.115 * n,
  length: 0.085,
  pitch: [780 + 45 * n, 700 + 40 * n],
  formants: [
    [820, 760],
    [2250, 2350],
    [3000, 3100],
  ],
  gain: 0.85 - 0.07 * n,
  breath: 0.03,
}));

export const soundRecipes: Readonly<Record<SoundId, Recipe>> = {
  hi: {
    voice: [
      {
        at: 0,
        length: 0.3,
        pitch: [540, 720],
        formants: [
          [780, 330],
          [1250, 2350],
          [2600, 3050],
        ],
        gain: 0.8,
        breath: 0.05,
        vibrato: [6, 10],
      },
    ],
  },
  giggle: { voice: giggle },
  whee: {
    voice: [
      {
        at: 0,
        length: 0.36,
        pitch: [430, 980],
        formants: [
          [420, 360],
          [800, 2450],
          [2400, 3100],
        ],
        gain: 1.25,
        vibrato: [7, 12],
      },
    ],
  },
  whimper: {
    voice: [
      {
        at: 0,
        length: 0.55,
        pitch: [660, 470],
        formants: [
          [820, 700],
          [1300, 1100],
          [2600, 2500],
        ],
        gain: 1.3,
        breath: 0.03,
        vibrato: [7, 22],
        tremolo: [9, 0.55],
      },
      {
        at: 0.82,
        length: 0.6,
        pitch: [580, 400],
        formants: [
          [700, 450],
          [1150, 850],
          [2500, 2400],
        ],
        gain: 1.15,
        vibrato: [6, 20],
        tremolo: [8, 0.5],
      },
    ],
    breaths: [{ at: 0.6, length: 0.16, from: 1200, to: 2600, gain: 0.35 }],
  },
  plug: {
    tones: [tone("sine", 0, 0.08, 880, 900, 1.1), tone("sine", 0.08, 0.11, 1320, 1340, 1.1)],
  },
  // Four rising notes, each gliding up to 1.01 times itself.
  powerup: {
    tones: [
      tone("triangle", 0, 0.12, 523, 528.23, 1.05),
      tone("triangle", 0.07, 0.12, 659, 665.59, 1.05),
      tone("triangle", 0.14, 0.12, 784, 791.84, 1.05),
      tone("triangle", 0.21, 0.12, 1047, 1057.47, 1.05),
    ],
  },
  fanfare: {
    tones: [
      tone("triangle", 0, 0.12, 784, 784, 0.9),
      tone("triangle", 0.12, 0.12, 988, 988, 0.9),
      tone("triangle", 0.24, 0.12, 1175, 1175, 0.9),
      tone("triangle", 0.36, 0.5, 1568, 1568, 1.05),
      tone("sine", 0.36, 0.35, 3136, 3136, 0.22),
    ],
  },
  // Four falling notes, each sagging to 0.94 times itself; the last one longer and wobbling.
  powerdown: {
    tones: [
      tone("triangle", 0, 0.18, 784, 736.96, 1.05),
      tone("triangle", 0.16, 0.18, 659, 619.46, 1.05),
      tone("triangle", 0.32, 0.18, 523, 491.62, 1.05),
      tone("triangle", 0.48, 0.45, 392, 368.48, 1.05, 6),
    ],
  },
  pop: { tones: [tone("sine", 0, 0.09, 620, 180, 0.9)] },
  chirp: {
    tones: [tone("sine", 0, 0.07, 1300, 2200, 0.45), tone("sine", 0.09, 0.08, 1500, 2600, 0.4)],
  },
  squeak: { tones: [tone("triangle", 0, 0.14, 1500, 2100, 0.5, 25)] },
  boing: { tones: [tone("sine", 0, 0.42, 420, 140, 0.7, 18)] },
  thud: {
    tones: [
      tone("sine", 0, 0.22, 190, 52, 1),
      tone("triangle", 0, 0.14, 110, 45, 0.45),
      tone("sine", 0.16, 0.12, 150, 60, 0.4),
    ],
    voice: [
      {
        at: 0.05,
        length: 0.15,
        pitch: [360, 250],
        formants: [
          [620, 520],
          [1050, 900],
          [2450, 2350],
        ],
        gain: 0.5,
        breath: 0,
      },
    ],
    breaths: [{ at: 0, length: 0.09, from: 900, to: 280, gain: 0.5 }],
  },
  bell: {
    tones: [tone("sine", 0, 0.7, 1318, 1318, 0.45), tone("sine", 0, 0.4, 2636, 2636, 0.15)],
  },
};

/** When the last node of a recipe stops, in seconds from the sound's start. */
export function recipeLength(recipe: Recipe): number {
  let end = 0;
  for (const t of recipe.tones ?? []) end = Math.max(end, (t.at ?? 0) + t.length + 0.02);
  for (const v of recipe.voice ?? []) end = Math.max(end, (v.at ?? 0) + (v.breath ?? 0) + v.length + 0.03);
  for (const b of recipe.breaths ?? []) end = Math.max(end, b.at + b.length + 0.02);
  return end;
}

const noiseBuffers = new WeakMap<BaseAudioContext, AudioBuffer>();

/** One second of white noise in −1 to 1, made once per context and shared by every breath. */
function noiseBuffer(context: BaseAudioContext): AudioBuffer {
  let buffer = noiseBuffers.get(context);
  if (!buffer) {
    buffer = context.createBuffer(1, context.sampleRate, context.sampleRate);
    const samples = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) samples[i] = Math.random() * 2 - 1;
    noiseBuffers.set(context, buffer);
  }
  return buffer;
}

function glide(param: AudioParam, from: number, to: number, start: number, end: number): void {
  param.setValueAtTime(from, start);
  param.exponentialRampToValueAtTime(to, end);
}

/** A gain that swells from silence to `peak` in `attack`, holds to 60 % of `length`, and dies at the end. */
function envelope(context: BaseAudioContext, start: number, length: number, peak: number, attack: number): GainNode {
  const node = context.createGain();
  const level = Math.max(leastPeak, peak);
  node.gain.setValueAtTime(silence, start);
  node.gain.exponentialRampToValueAtTime(level, start + attack);
  node.gain.setValueAtTime(level, start + Math.max(attack, 0.6 * length));
  node.gain.exponentialRampToValueAtTime(silence, start + length);
  return node;
}

/** A sine at `rate` hertz, `depth` deep, added to `param` between `start` and `stop`. */
function modulate(context: BaseAudioContext, param: AudioParam, rate: number, depth: number, start: number, stop: number): void {
  const oscillator = context.createOscillator();
  oscillator.frequency.value = rate;
  const amount = context.createGain();
  amount.gain.value = depth;
  oscillator.connect(amount).connect(param);
  oscillator.start(start);
  oscillator.stop(stop);
}

function bandPass(context: BaseAudioContext, q: number, from: number, to: number, start: number, end: number): BiquadFilterNode {
  const filter = context.createBiquadFilter();
  filter.type = "bandpass";
  filter.Q.value = q;
  glide(filter.frequency, from, to, start, end);
  return filter;
}

function renderBreath(
  context: BaseAudioContext,
  destination: AudioNode,
  start: number,
  length: number,
  from: number,
  to: number,
  peak: number,
): void {
  const source = context.createBufferSource();
  source.buffer = noiseBuffer(context);
  source
    .connect(bandPass(context, noiseQ, from, to, start, start + length))
    .connect(envelope(context, start, length, peak, Math.min(0.02, length / 3)))
    .connect(destination);
  source.start(start);
  source.stop(start + length + 0.02);
}

function renderTone(context: BaseAudioContext, destination: AudioNode, t: Tone, t0: number, volume: number): void {
  const start = t0 + (t.at ?? 0);
  const end = start + t.length;
  const oscillator = context.createOscillator();
  oscillator.type = t.type;
  glide(oscillator.frequency, t.from, t.to, start, end);
  if (t.wobble) modulate(context, oscillator.frequency, t.wobble, 0.06 * t.from, start, end);
  const gain = context.createGain();
  gain.gain.setValueAtTime(silence, start);
  gain.gain.exponentialRampToValueAtTime(Math.max(leastPeak, t.gain * volume * toneLevel), start + toneAttack);
  gain.gain.exponentialRampToValueAtTime(silence, end);
  oscillator.connect(gain).connect(destination);
  oscillator.start(start);
  oscillator.stop(end + 0.02);
}

function renderVoice(context: BaseAudioContext, destination: AudioNode, v: Voice, t0: number, volume: number): void {
  const onset = t0 + (v.at ?? 0);
  const breath = v.breath ?? 0;
  if (breath > 0) renderBreath(context, destination, onset, breath + 0.02, 1600, 2000, 0.35 * v.gain * volume);
  const start = onset + breath;
  const end = start + v.length;
  const stop = end + 0.03;

  const source = context.createOscillator();
  source.type = "sawtooth";
  glide(source.frequency, v.pitch[0], v.pitch[1], start, end);
  if (v.vibrato) modulate(context, source.frequency, v.vibrato[0], v.vibrato[1], start, stop);

  const level = envelope(context, start, v.length, v.gain * volume * voiceLevel, voiceAttack);
  if (v.tremolo) {
    const [rate, depth] = v.tremolo;
    const swing = context.createGain();
    swing.gain.value = 1 - depth / 2;
    modulate(context, swing.gain, rate, depth / 2, start, stop);
    level.connect(swing).connect(destination);
  } else {
    level.connect(destination);
  }

  v.formants.forEach(([from, to], i) => {
    const weight = context.createGain();
    weight.gain.value = formantWeights[i] ?? otherFormantWeight;
    source.connect(bandPass(context, formantQ, from, to, start, end)).connect(weight).connect(level);
  });
  source.start(start);
  source.stop(stop);
}

/** Schedules a recipe to start at `t0` (context time) at `volume` (0 to 1) into `destination`. */
function renderRecipe(
  context: BaseAudioContext,
  destination: AudioNode,
  recipe: Recipe,
  t0: number,
  volume: number,
): void {
  for (const t of recipe.tones ?? []) renderTone(context, destination, t, t0, volume);
  for (const v of recipe.voice ?? []) renderVoice(context, destination, v, t0, volume);
  for (const b of recipe.breaths ?? []) renderBreath(context, destination, t0 + b.at, b.length, b.from, b.to, b.gain * volume);
}

/** Schedules the synthesized sound `id`; an id without a recipe renders nothing. */
export function renderSound(context: BaseAudioContext, destination: AudioNode, id: string, t0: number, volume: number): void {
  const recipe = (soundRecipes as Record<string, Recipe | undefined>)[id];
  if (recipe && Object.prototype.hasOwnProperty.call(soundRecipes, id)) renderRecipe(context, destination, recipe, t0, volume);
}
