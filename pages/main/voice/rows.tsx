import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import { maxMessageLength, soundList, type CustomSound } from "../../shared/settings";
import { Icon } from "../ui/icon";
import { Tip } from "../ui/tip";
import { soundFileAccept } from "./import";
import "./voice.css";

/** How a sound choice is named to the user. */
export function soundChoiceLabel(choice: string | null | undefined, file?: CustomSound | null): string {
  if (choice === "none") return "No sound";
  if (choice === "custom") return file?.name || "Your file";
  return soundList.find((sound) => sound.id === choice)?.label ?? String(choice ?? "");
}

function RowLabel({ label, when }: { label: string; when: string }) {
  return (
    <div class="row-label voice-label">
      <span class="row-title">{label}</span>
      <span class="row-hint">{when}</span>
    </div>
  );
}

interface MessageRowProps {
  label: string;
  when: string;
  value: string;
  fallback: string;
  onChange: (text: string) => void;
  extra?: ComponentChildren;
  resetTip?: string;
}

/** A bubble text for one moment: up to 30 characters, empty for no bubble, with a reset to the fallback. */
export function MessageRow({ label, when, value, fallback, onChange, extra, resetTip }: MessageRowProps) {
  return (
    <div class="row voice-row">
      <RowLabel label={label} when={when} />
      <input
        class="input voice-input"
        type="text"
        value={value}
        maxLength={maxMessageLength}
        placeholder="No bubble"
        aria-label={`${label} message`}
        onInput={(event) => {
          const input = event.currentTarget;
          const text = input.value.slice(0, maxMessageLength);
          if (input.value !== text) input.value = text;
          onChange(text);
        }}
      />
      <span class="voice-count" aria-hidden="true">
        {value.length}/{maxMessageLength}
      </span>
      {extra}
      <Tip text={resetTip ?? `Reset to “${fallback}”`}>
        <button type="button" class="btn btn-sm" disabled={value === fallback} onClick={() => onChange(fallback)}>
          Reset
        </button>
      </Tip>
    </div>
  );
}

interface SoundRowProps {
  label: string;
  when: string;
  choice: string;
  customFile?: CustomSound | null;
  /** Given for a pet's row: offers "Same as Settings ({defaultLabel})" as the value "default". */
  defaultLabel?: string;
  onChoose: (choice: string) => void;
  onPlay: (choice: string) => void;
  onAddFile: (file: File) => Promise<void>;
}

/** The sound of one moment: a choice of built-in sounds, silence or the user's own file, a play button, import. */
export function SoundRow({ label, when, choice, customFile, defaultLabel, onChoose, onPlay, onAddFile }: SoundRowProps) {
  const [adding, setAdding] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  return (
    <div class="row voice-row">
      <RowLabel label={label} when={when} />
      <select
        class="input select voice-select"
        aria-label={`${label} sound`}
        value={choice}
        onChange={(event) => {
          const value = event.currentTarget.value;
          onChoose(value);
          onPlay(value);
        }}
      >
        {defaultLabel !== undefined ? <option value="default">Same as Settings ({defaultLabel})</option> : null}
        <option value="none">No sound</option>
        {soundList.map((sound) => (
          <option key={sound.id} value={sound.id}>
            {sound.label}
          </option>
        ))}
        {customFile ? <option value="custom">Your file: {customFile.name}</option> : null}
      </select>
      <Tip text="Play">
        <button
          type="button"
          class="btn btn-sm btn-icon"
          aria-label={`Play the ${label} sound`}
          disabled={choice === "none"}
          onClick={() => onPlay(choice)}
        >
          <Icon name="play" size={9} />
        </button>
      </Tip>
      <button
        type="button"
        class="btn btn-sm"
        disabled={adding}
        onClick={() => {
          const input = chooser.current;
          if (!input) return;
          input.value = "";
          input.click();
        }}
      >
        {adding ? "Adding…" : "Add file"}
      </button>
      <input
        ref={chooser}
        type="file"
        accept={soundFileAccept}
        hidden
        tabIndex={-1}
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          if (!file) return;
          setAdding(true);
          void onAddFile(file)
            .catch(() => undefined)
            .finally(() => setAdding(false));
        }}
      />
    </div>
  );
}
