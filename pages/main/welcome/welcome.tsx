import type { ComponentType } from "preact";
import { useState } from "preact/hooks";
import { accentColors, applyBrand, loadSettings, saveSettings } from "../../shared/settings";
import { sendOnboardingSource } from "../../shared/service";
import { GoogleLogo, InstagramLogo, RedditLogo, TiktokLogo, XLogo, YoutubeLogo } from "../ui/brands";
import { radioKeys } from "../ui/controls";
import { Icon } from "../ui/icon";
import { Tip } from "../ui/tip";
import { onboardingCompletedKey, onboardingSourceKey, readKey, writeKey } from "../app/storage";
import "./welcome.css";

interface Source {
  id: string;
  label: string;
  Logo: ComponentType;
}

const sources: Source[] = [
  { id: "instagram", label: "Instagram", Logo: InstagramLogo },
  { id: "x", label: "X (Twitter)", Logo: XLogo },
  { id: "tiktok", label: "TikTok", Logo: TiktokLogo },
  { id: "youtube", label: "YouTube", Logo: YoutubeLogo },
  { id: "reddit", label: "Reddit", Logo: RedditLogo },
  { id: "google", label: "Google Search", Logo: GoogleLogo },
  { id: "ai", label: "AI assistant", Logo: () => <Icon name="bot" size={18} /> },
  { id: "friend", label: "Friend", Logo: () => <Icon name="people-team" size={18} /> },
  { id: "other", label: "Other", Logo: () => <Icon name="more" size={18} /> },
];
const sourceIds = sources.map((s) => s.id);

export function Swatches({ value, onPick }: { value: string; onPick: (color: string) => void }) {
  const values = accentColors.map((c) => c.value as string);
  const current = values.find((v) => v.toLowerCase() === value.toLowerCase());
  return (
    <div class="swatches" role="radiogroup" aria-label="Accent color" onKeyDown={radioKeys(values, current, onPick)}>
      {accentColors.map((color) => {
        const chosen = color.value === current;
        return (
          <Tip key={color.id} text={color.label}>
            <button
              type="button"
              class={chosen ? "swatch is-chosen" : "swatch"}
              role="radio"
              aria-checked={chosen}
              aria-label={color.label}
              tabIndex={chosen || (!current && color.id === "lemon") ? 0 : -1}
              style={{ background: color.value }}
              onClick={() => onPick(color.value)}
            >
              {chosen ? <Icon name="checkmark" size={11} /> : null}
            </button>
          </Tip>
        );
      })}
    </div>
  );
}

function StepDots({ step }: { step: 1 | 2 }) {
  return (
    <div class="welcome-steps" role="img" aria-label={`Step ${step} of 2`}>
      <span class={step === 1 ? "step-dot is-current" : "step-dot"} />
      <span class={step === 2 ? "step-dot is-current" : "step-dot"} />
    </div>
  );
}

/** The two-step first-run welcome. `onDone` shows the shell. */
export function Welcome({ onDone }: { onDone: () => void }) {
  const [step, setStep] = useState<1 | 2>(1);
  const [brand, setBrand] = useState(() => loadSettings().brand);
  const [source, setSource] = useState<string | null>(() => {
    const stored = readKey(onboardingSourceKey);
    return stored && sourceIds.includes(stored) ? stored : null;
  });

  const pickBrand = (color: string) => {
    applyBrand(color);
    saveSettings({ brand: color });
    setBrand(color);
  };
  const pickSource = (id: string) => {
    writeKey(onboardingSourceKey, id);
    setSource(id);
  };
  const finish = () => {
    if (!source) return;
    const wasCompleted = readKey(onboardingCompletedKey, "1") === "1";
    writeKey(onboardingCompletedKey, "1");
    if (!wasCompleted) sendOnboardingSource(source);
    onDone();
  };

  return (
    <div class="welcome">
      <div class="welcome-drag" data-drag-region />
      <StepDots step={step} />
      {step === 1 ? (
        <div class="welcome-body" key="step1">
          <div class="welcome-hero">
            <img class="welcome-logo" src="/logo.png" alt="" width={112} height={112} />
            <h1 class="welcome-title">Kivro</h1>
            <p class="welcome-tagline">Turn any photo into a desktop pet.</p>
            <p class="welcome-muted">Your cat, your dog, or you, wandering around your screen.</p>
          </div>
          <div class="welcome-foot">
            <div class="welcome-vibe">
              <h2 class="welcome-vibe-title">Pick your vibe</h2>
              <Swatches value={brand} onPick={pickBrand} />
            </div>
            <button type="button" class="btn btn-lg btn-primary" onClick={() => setStep(2)}>
              Continue <Icon name="arrow-right" size={12} />
            </button>
          </div>
        </div>
      ) : (
        <div class="welcome-body" key="step2">
          <div class="welcome-center">
            <div class="welcome-hero welcome-hero-sm">
              <h1 class="welcome-title welcome-title-sm">How did you hear about us?</h1>
              <p class="welcome-muted">Pick one. It helps us know where to show up next.</p>
            </div>
            <div
              class="sources"
              role="radiogroup"
              aria-label="How did you hear about us"
              onKeyDown={radioKeys(sourceIds, source, pickSource)}
            >
              {sources.map(({ id, label, Logo }) => (
                <button
                  type="button"
                  key={id}
                  class={source === id ? "source is-chosen" : "source"}
                  role="radio"
                  aria-checked={source === id}
                  tabIndex={source === id || (!source && id === sourceIds[0]) ? 0 : -1}
                  onClick={() => pickSource(id)}
                >
                  <span class="source-logo">
                    <Logo />
                  </span>
                  <span class="source-label">{label}</span>
                </button>
              ))}
            </div>
          </div>
          <div class="welcome-foot">
            <button type="button" class="btn btn-lg" onClick={() => setStep(1)}>
              <Icon name="arrow-left" size={12} /> Back
            </button>
            <button type="button" class="btn btn-lg btn-primary" disabled={!source} onClick={finish}>
              Get started <Icon name="arrow-right" size={12} />
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
