import type { ComponentChildren } from "preact";
import { Icon } from "./icon";
import { Tip } from "./tip";

export function PageHead({ title, subtitle, actions }: { title: ComponentChildren; subtitle?: ComponentChildren; actions?: ComponentChildren }) {
  return (
    <header class="page-head">
      <div class="page-head-text">
        <h1 class="page-title">{title}</h1>
        {subtitle ? <p class="page-subtitle">{subtitle}</p> : null}
      </div>
      {actions ? <div class="page-actions">{actions}</div> : null}
    </header>
  );
}

export function SectionTitle({ children, id }: { children: ComponentChildren; id?: string }) {
  return (
    <h2 class="section-title" id={id}>
      {children}
    </h2>
  );
}

export function TagLive() {
  return <span class="tag-live">On desktop</span>;
}

interface SwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: string;
  disabled?: boolean;
  tip?: string;
}

export function Switch({ checked, onChange, label, disabled, tip }: SwitchProps) {
  const control = (
    <button
      type="button"
      class="switch"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span class="switch-knob" />
    </button>
  );
  return tip ? <Tip text={tip}>{control}</Tip> : control;
}

interface StepperProps {
  value: string;
  onMinus: () => void;
  onPlus: () => void;
  minusDisabled?: boolean;
  plusDisabled?: boolean;
}

export function Stepper({ value, onMinus, onPlus, minusDisabled, plusDisabled }: StepperProps) {
  return (
    <div class="stepper">
      <button type="button" aria-label="Smaller" disabled={minusDisabled} onClick={onMinus}>
        −
      </button>
      <output class="stepper-value" aria-live="polite">
        {value}
      </output>
      <button type="button" aria-label="Bigger" disabled={plusDisabled} onClick={onPlus}>
        +
      </button>
    </div>
  );
}

interface SearchProps {
  value: string;
  onInput: (value: string) => void;
  placeholder: string;
}

export function SearchBox({ value, onInput, placeholder }: SearchProps) {
  return (
    <label class="search">
      <Icon name="search" variant="outline" size={12} />
      <input
        type="search"
        class="search-input"
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onInput={(event) => onInput(event.currentTarget.value)}
      />
    </label>
  );
}

/** Moves the choice of a radio group with the arrow keys (Home and End jump to the ends). */
export function radioKeys<T>(options: readonly T[], current: T | null | undefined, choose: (option: T) => void) {
  return (event: KeyboardEvent) => {
    const steps: Record<string, number> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };
    let index = current == null ? -1 : options.indexOf(current);
    if (event.key in steps) index = (index + steps[event.key] + options.length) % options.length;
    else if (event.key === "Home") index = 0;
    else if (event.key === "End") index = options.length - 1;
    else return;
    event.preventDefault();
    choose(options[index]);
    const group = event.currentTarget as HTMLElement;
    requestAnimationFrame(() => group.querySelector<HTMLElement>('[aria-checked="true"]')?.focus());
  };
}
