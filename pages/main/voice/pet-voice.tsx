import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import { playChoice } from "../../shared/sounds";
import {
  loadPetSettings,
  loadSettings,
  messageEvents,
  savePetSettings,
  soundEvents,
  soundFor,
  type MessageKey,
  type PetSettings,
  type SoundChoice,
  type SoundEventKey,
} from "../../shared/settings";
import { Switch, SectionTitle } from "../ui/controls";
import { errorText } from "../ui/errors";
import { Icon } from "../ui/icon";
import { Tip } from "../ui/tip";
import { toast } from "../ui/toast-store";
import { importSoundFile } from "./import";
import { MessageRow, SoundRow, soundChoiceLabel } from "./rows";
import "./voice.css";

let cardIds = 0;

interface OverrideCardProps {
  title: string;
  hint: string;
  on: boolean;
  blocked: boolean;
  onToggle: () => void;
  onReset?: () => void;
  children: ComponentChildren;
}

/** A card of per-pet overrides that opens and closes, with its own switch and a way back to the settings. */
function OverrideCard({ title, hint, on, blocked, onToggle, onReset, children }: OverrideCardProps) {
  const [open, setOpen] = useState(false);
  const id = useRef(`voice-drop-${++cardIds}`).current;
  const expanded = open && on;
  return (
    <div class={`card voice-drop${expanded ? " is-open" : ""}${on ? "" : " is-off"}`}>
      <div class="voice-drop-head">
        <button
          type="button"
          class="voice-drop-toggle"
          aria-expanded={expanded}
          aria-controls={id}
          disabled={!on}
          onClick={() => setOpen((o) => !o)}
        >
          <span class="voice-drop-chevron">
            <Icon name="chevron-right" size={10} />
          </span>
          <span class="voice-drop-text">
            <span class="voice-drop-title">{title}</span>
            <span class="voice-drop-hint">{hint}</span>
          </span>
        </button>
        {onReset ? (
          <Tip text={`Use the ${title.toLowerCase()} from Settings`}>
            <button type="button" class="btn btn-sm" onClick={onReset}>
              Use Settings
            </button>
          </Tip>
        ) : null}
        <Switch
          checked={on}
          onChange={onToggle}
          label={`${title} for this pet`}
          disabled={blocked}
          tip={blocked ? `${title} are off in Settings` : undefined}
        />
      </div>
      {expanded ? (
        <div class="voice-drop-body list" id={id}>
          {children}
        </div>
      ) : null}
    </div>
  );
}

function without<T extends object, K extends keyof T>(map: T, key: K): T {
  const copy = { ...map };
  delete copy[key];
  return copy;
}

/** The "Messages and sounds" section of a pet's details: its own bubble texts and sounds. */
export function PetVoiceSection({ petId, name }: { petId: string; name: string }) {
  const [voice, setVoice] = useState<PetSettings>(() => loadPetSettings(petId));
  const settings = loadSettings();

  // The stored size is taken afresh, so a size set in the size section is never undone from here.
  const save = (next: PetSettings) => {
    const { scale } = loadPetSettings(petId);
    const entry: PetSettings = { ...next };
    if (scale === undefined) delete entry.scale;
    else entry.scale = scale;
    savePetSettings(petId, entry);
    setVoice(entry);
  };

  const messageCount = Object.keys(voice.messages).length;
  const messagesBlocked = !settings.greet;
  const messagesOn = settings.greet && voice.greet !== false;
  const messagesHint = messagesBlocked
    ? "Speech bubbles are off in Settings"
    : voice.greet === false
      ? `Off for ${name}`
      : messageCount > 0
        ? `${messageCount} changed just for ${name}`
        : "Same as Settings";

  const soundCount = Object.keys(voice.sounds).length;
  const soundsBlocked = !settings.soundOn;
  const soundsOn = settings.soundOn && voice.soundOn !== false;
  const soundsHint = soundsBlocked
    ? "Sounds are off in Settings"
    : voice.soundOn === false
      ? `Off for ${name}`
      : soundCount > 0
        ? `${soundCount} changed just for ${name}`
        : "Same as Settings";

  const setMessage = (key: MessageKey, text: string) => {
    const messages = text === settings.messages[key] ? without(voice.messages, key) : { ...voice.messages, [key]: text };
    save({ ...voice, messages });
  };

  const chooseSound = (key: SoundEventKey, choice: string) => {
    const sounds = choice === "default" ? without(voice.sounds, key) : { ...voice.sounds, [key]: choice as SoundChoice };
    save({ ...voice, sounds });
  };

  const playSound = (key: SoundEventKey, choice: string) => {
    const fresh = loadSettings();
    if (choice === "default") {
      const inherited = soundFor(fresh, { ...voice, sounds: {} }, key);
      playChoice(inherited.choice, fresh.soundVolume, inherited.path);
    } else {
      playChoice(choice, fresh.soundVolume, voice.customSounds[key]?.path);
    }
  };

  const addSoundFile = async (key: SoundEventKey, file: File) => {
    try {
      const custom = await importSoundFile(key, file, petId);
      const fresh = loadPetSettings(petId);
      const next: PetSettings = {
        ...fresh,
        customSounds: { ...fresh.customSounds, [key]: custom },
        sounds: { ...fresh.sounds, [key]: "custom" },
      };
      savePetSettings(petId, next);
      setVoice(next);
      playChoice("custom", loadSettings().soundVolume, custom.path);
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  return (
    <section class="section" aria-labelledby={`voice-title-${petId}`}>
      <SectionTitle id={`voice-title-${petId}`}>Messages and sounds · just for {name}</SectionTitle>
      <p class="section-hint">
        Change one here and {name} uses it instead of the one in Settings. The rest stay the same as Settings.
      </p>
      <div class="voice-cards">
        <OverrideCard
          title="Messages"
          hint={messagesHint}
          on={messagesOn}
          blocked={messagesBlocked}
          onToggle={() => save(voice.greet === false ? without(voice, "greet") : { ...voice, greet: false })}
          onReset={
            messageCount > 0 || voice.greet === false
              ? () => save({ ...without(voice, "greet"), messages: {} })
              : undefined
          }
        >
          {messageEvents.map((event) => (
            <MessageRow
              key={event.key}
              label={event.label}
              when={event.when}
              value={voice.messages[event.key] ?? settings.messages[event.key]}
              fallback={settings.messages[event.key]}
              resetTip="Use the message from Settings"
              onChange={(text) => setMessage(event.key, text)}
            />
          ))}
        </OverrideCard>
        <OverrideCard
          title="Sounds"
          hint={soundsHint}
          on={soundsOn}
          blocked={soundsBlocked}
          onToggle={() => save(voice.soundOn === false ? without(voice, "soundOn") : { ...voice, soundOn: false })}
          onReset={
            soundCount > 0 || voice.soundOn === false ? () => save({ ...without(voice, "soundOn"), sounds: {} }) : undefined
          }
        >
          {soundEvents.map((event) => (
            <SoundRow
              key={event.key}
              label={event.label}
              when={event.when}
              choice={voice.sounds[event.key] ?? "default"}
              customFile={voice.customSounds[event.key]}
              defaultLabel={soundChoiceLabel(settings.sounds[event.key], settings.customSounds[event.key])}
              onChoose={(choice) => chooseSound(event.key, choice)}
              onPlay={(choice) => playSound(event.key, choice)}
              onAddFile={(file) => addSoundFile(event.key, file)}
            />
          ))}
          <p class="voice-note">Add your own: MP3, WAV, M4A, OGG, or FLAC, up to 3 MB.</p>
        </OverrideCard>
      </div>
    </section>
  );
}
