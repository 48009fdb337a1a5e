import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import {
  activePets,
  appVersion,
  emitEvent,
  hideAllPets,
  setStartAtLogin,
  showAllPets,
  showPet,
  startAtLogin,
} from "../../shared/commands";
import {
  applyBrand,
  defaultMessages,
  loadSettings,
  maxPetScale,
  messageEvents,
  minPetScale,
  petScaleFor,
  saveSettings,
  soundEvents,
  type MessageKey,
  type Settings,
  type SoundChoice,
  type SoundEventKey,
} from "../../shared/settings";
import { playChoice } from "../../shared/sounds";
import { PageHead, SectionTitle, Stepper, Switch } from "../ui/controls";
import { errorText } from "../ui/errors";
import { Icon } from "../ui/icon";
import { steppedScale } from "../pets/size-section";
import { Tip } from "../ui/tip";
import { toast } from "../ui/toast-store";
import { useUpdateContext, useUpdateSnapshot } from "../update/use-update";
import { importSoundFile } from "../voice/import";
import { MessageRow, SoundRow } from "../voice/rows";
import { Swatches } from "../welcome/welcome";
import "./settings.css";
import { emojiHint, systemKind } from "../app/system";

const percent = (value: number) => `${Math.round(value * 100)}%`;

function Row({ title, hint, children }: { title: string; hint?: ComponentChildren; children: ComponentChildren }) {
  return (
    <div class="row">
      <div class="row-label">
        <span class="row-title">{title}</span>
        {hint !== undefined ? <span class="row-hint">{hint}</span> : null}
      </div>
      <div class="row-controls">{children}</div>
    </div>
  );
}

function Section({ id, title, children, note }: { id: string; title: string; children: ComponentChildren; note?: string }) {
  return (
    <section class="section" aria-labelledby={`settings-${id}`}>
      <SectionTitle id={`settings-${id}`}>{title}</SectionTitle>
      <div class="card list">{children}</div>
      {note ? <p class="settings-note">{note}</p> : null}
    </section>
  );
}

/** " Show %": whether a battery bubble ends with the battery level. */
function PercentChip({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  return (
    <Tip text="Add the battery level, like “20%”">
      <button type="button" class="chip-switch" role="switch" aria-checked={on} onClick={onToggle}>
        <span class="chip-dot" aria-hidden="true" /> Show %
      </button>
    </Tip>
  );
}

function UpdatesRow() {
  const controller = useUpdateContext();
  const { state, version, reason } = useUpdateSnapshot(controller);
  if (state === "ready") {
    return (
      <Row title="App updates" hint={`Version ${version} is ready`}>
        <button type="button" class="btn btn-sm btn-blue" onClick={() => void controller?.restart()}>
          Restart to update
        </button>
      </Row>
    );
  }
  const busy = state === "checking" || state === "downloading";
  const hint =
    state === "uptodate" ? (
      <span class="settings-uptodate">
        <Icon name="checkmark" size={10} />
        You're up to date
      </span>
    ) : state === "checking" ? (
      "Checking…"
    ) : state === "downloading" ? (
      "Downloading…"
    ) : state === "error" ? (
      "Couldn't check. Try again later."
    ) : state === "off" ? (
      reason
    ) : (
      "Get the latest features and fixes"
    );
  return (
    <Row title="App updates" hint={hint}>
      <button
        type="button"
        class="btn btn-sm"
        disabled={busy || !controller || state === "off"}
        onClick={() => void controller?.check()}
      >
        {busy ? "Checking…" : "Check now"}
      </button>
    </Row>
  );
}

/**
 * "Start Kivro when I log in": the desktop's autostart entry, kept by the host. The switch shows what the host
 * reports; the row is left out where the host cannot tell (a system without such an entry).
 */
function LoginStartRow() {
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    let alive = true;
    startAtLogin().then(
      (on) => alive && setEnabled(on === true),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  if (enabled === null) return null;
  const change = async (on: boolean) => {
    setBusy(true);
    try {
      await setStartAtLogin(on);
      setEnabled(on);
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row title="Start Kivro when I log in" hint="Your pets come out; the window stays closed">
      <Switch checked={enabled} label="Start Kivro when I log in" disabled={busy} onChange={(on) => void change(on)} />
    </Row>
  );
}

function VersionLine() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    appVersion().then(
      (v) => alive && typeof v === "string" && setVersion(v),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  return version ? <p class="settings-version">Version {version}</p> : null;
}

/** Settings: pet size, wandering, speech bubbles and their texts, sounds, the accent colour and app updates. */
export function SettingsPage() {
  const [settings, setSettings] = useState<Settings>(loadSettings);
  const [resizing, setResizing] = useState(false);
  const save = (patch: Partial<Settings>) => setSettings(saveSettings(patch));

  const resize = async (scale: number) => {
    save({ petScale: scale });
    setResizing(true);
    try {
      const ids = await activePets();
      // One after the other: each pet's own size, else the new settings size.
      for (const id of Array.isArray(ids) ? ids : []) {
        await showPet(id, petScaleFor(id)).catch(() => undefined);
      }
    } catch {
      // not reported: the pets keep their size until the next start
    } finally {
      setResizing(false);
    }
  };

  const setWander = (wander: boolean) => {
    save({ wander });
    emitEvent("wander-changed", wander).catch(() => undefined);
  };

  const setMessage = (key: MessageKey, text: string) => save({ messages: { ...settings.messages, [key]: text } });

  const chooseSound = (key: SoundEventKey, choice: string) =>
    save({ sounds: { ...settings.sounds, [key]: choice as SoundChoice } });

  const addSoundFile = async (key: SoundEventKey, file: File) => {
    try {
      const custom = await importSoundFile(key, file);
      const fresh = loadSettings();
      const stored = saveSettings({
        customSounds: { ...fresh.customSounds, [key]: custom },
        sounds: { ...fresh.sounds, [key]: "custom" },
      });
      setSettings(stored);
      playChoice("custom", stored.soundVolume, custom.path);
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const preview = () => {
    const stored = loadSettings();
    const choice = stored.sounds.click === "none" ? "pop" : stored.sounds.click;
    playChoice(choice, stored.soundVolume, stored.customSounds.click?.path);
  };

  const scale = settings.petScale;
  return (
    <div class="page-content is-narrow settings">
      <PageHead title="Settings" subtitle="Make Kivro yours." />

      <Section id="pets" title="Desktop pets">
        <Row title="Pet size" hint="How big pets are on screen">
          <Stepper
            value={percent(scale)}
            minusDisabled={resizing || scale <= minPetScale}
            plusDisabled={resizing || scale >= maxPetScale}
            onMinus={() => void resize(steppedScale(scale, -1))}
            onPlus={() => void resize(steppedScale(scale, 1))}
          />
        </Row>
        <Row title="Wander around" hint="Walk along the bottom of the screen">
          <Switch checked={settings.wander} label="Wander around" onChange={setWander} />
        </Row>
        <Row title="Hide all pets" hint="Take every pet off the desktop, or bring them all back">
          <button type="button" class="btn btn-sm" onClick={() => void hideAllPets().catch(() => undefined)}>
            Hide all
          </button>
          <button type="button" class="btn btn-sm" onClick={() => void showAllPets().catch(() => undefined)}>
            Show all
          </button>
        </Row>
        <LoginStartRow />
      </Section>

      <Section
        id="messages"
        title="Messages"
        note={
          settings.greet
            ? `Leave a message empty to keep it quiet. ${emojiHint(systemKind())}`
            : undefined
        }
      >
        <Row title="Speech bubbles" hint="Your pet says something for some of its moves">
          <Switch checked={settings.greet} label="Speech bubbles" onChange={(greet) => save({ greet })} />
        </Row>
        {settings.greet
          ? messageEvents.map((event) => (
              <MessageRow
                key={event.key}
                label={event.label}
                when={event.when}
                value={settings.messages[event.key] ?? defaultMessages[event.key]}
                fallback={defaultMessages[event.key]}
                onChange={(text) => setMessage(event.key, text)}
                extra={
                  event.key === "batteryLow" ? (
                    <PercentChip on={settings.batteryPct} onToggle={() => save({ batteryPct: !settings.batteryPct })} />
                  ) : event.key === "charging" ? (
                    <PercentChip on={settings.chargingPct} onToggle={() => save({ chargingPct: !settings.chargingPct })} />
                  ) : undefined
                }
              />
            ))
          : null}
      </Section>

      <Section
        id="sounds"
        title="Sounds"
        note={settings.soundOn ? "Add your own sound with Add file: MP3, WAV, M4A, OGG, or FLAC, up to 3 MB." : undefined}
      >
        <Row title="Sound effects" hint="Your pet makes a sound for some of its moves">
          <Switch checked={settings.soundOn} label="Sound effects" onChange={(soundOn) => save({ soundOn })} />
        </Row>
        {settings.soundOn ? (
          <>
            <Row title="Volume" hint={percent(settings.soundVolume)}>
              <input
                type="range"
                class="slider"
                min={0}
                max={100}
                step={5}
                value={Math.round(settings.soundVolume * 100)}
                aria-label="Volume"
                aria-valuetext={percent(settings.soundVolume)}
                onInput={(event) => save({ soundVolume: Number(event.currentTarget.value) / 100 })}
                onPointerUp={preview}
                onKeyUp={(event) => {
                  if (/^(Arrow|Page|Home|End)/.test(event.key)) preview();
                }}
              />
            </Row>
            {soundEvents.map((event) => (
              <SoundRow
                key={event.key}
                label={event.label}
                when={event.when}
                choice={settings.sounds[event.key]}
                customFile={settings.customSounds[event.key]}
                onChoose={(choice) => chooseSound(event.key, choice)}
                onPlay={(choice) =>
                  playChoice(choice, settings.soundVolume, settings.customSounds[event.key]?.path)
                }
                onAddFile={(file) => addSoundFile(event.key, file)}
              />
            ))}
          </>
        ) : null}
      </Section>

      <Section id="look" title="Look">
        <Row title="Accent color" hint="Used for buttons and highlights">
          <Swatches
            value={settings.brand}
            onPick={(brand) => {
              applyBrand(brand);
              save({ brand });
            }}
          />
        </Row>
      </Section>

      <Section id="updates" title="Updates">
        <UpdatesRow />
      </Section>

      <VersionLine />
    </div>
  );
}
