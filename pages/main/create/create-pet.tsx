import { useEffect, useRef, useState } from "preact/hooks";
import { serviceRequest, type ServicePet } from "../../shared/service";
import { PageHead, SectionTitle, radioKeys } from "../ui/controls";
import { errorText } from "../ui/errors";
import { Icon } from "../ui/icon";
import { learnMakingSeconds, makingTimeText, useMakingSeconds } from "../jobs/estimate";
import { JobCard } from "../jobs/job-card";
import type { JobTracking } from "../jobs/use-tracker";
import { toast } from "../ui/toast-store";
import { CameraView } from "./camera";
import {
  builtInStyles,
  defaultStyleId,
  formSummary,
  isMac,
  maxDescriptionLength,
  maxNameLength,
  servedStyles,
  styleBlurb,
  styleButtonLabel,
  submitProblem,
  type Style,
} from "./form";
import { clipboardPhoto, mayBePhoto, pastedPhoto, type PreparedPhoto, preparePhoto } from "./photo";
import { PhotoSlot } from "./photo-slot";
import "./create.css";

const offlineText = "Can't reach the Kivro server right now. Pets in progress will pick up again when it's back.";
const onlineText = "Back online. Pets in progress are moving again.";

/**
 * The prepared photo and the address its preview is shown from (none for a photo the web view cannot decode); the
 * address is released with the photo.
 */
function usePhoto() {
  const [photo, setPhotoState] = useState<{ file: File; preview: string | null } | null>(null);
  const current = useRef(photo);
  current.current = photo;
  const release = () => {
    const preview = current.current?.preview;
    if (preview) URL.revokeObjectURL(preview);
  };
  useEffect(() => release, []);
  const setPhoto = (prepared: PreparedPhoto | null) => {
    release();
    const next = prepared
      ? { file: prepared.file, preview: prepared.shown ? URL.createObjectURL(prepared.file) : null }
      : null;
    current.current = next;
    setPhotoState(next);
  };
  return [photo, setPhoto] as const;
}

/** The reachability toasts: told when the service becomes unreachable, and again when it is back. */
function useReachabilityToasts(offline: boolean) {
  const told = useRef(false);
  useEffect(() => {
    if (offline) {
      told.current = true;
      toast.error(offlineText);
    } else if (told.current) {
      told.current = false;
      toast.success(onlineText);
    }
  }, [offline]);
}

function JobsSection({ tracking }: { tracking: JobTracking }) {
  if (tracking.jobs.length === 0) return null;
  const n = tracking.working;
  const title = n === 0 ? "Recently made" : n === 1 ? `Making ${n} pet` : `Making ${n} pets`;
  return (
    <section class="section" aria-labelledby="create-jobs-title">
      <SectionTitle id="create-jobs-title">{title}</SectionTitle>
      <div class="job-grid">
        {tracking.jobs.map((job) => (
          <JobCard key={job.id} job={job} onDismiss={tracking.dismiss} onRetry={(j) => void tracking.retrySave(j)} />
        ))}
      </div>
    </section>
  );
}

/** Create Pet: the jobs under way and the form that sends a photo to the pet-making service. */
export function CreatePet({ tracking }: { tracking: JobTracking }) {
  const [styles, setStyles] = useState<readonly Style[]>(builtInStyles);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [styleId, setStyleId] = useState(defaultStyleId);
  const [photo, setPhoto] = usePhoto();
  const [cameraOpen, setCameraOpen] = useState(false);
  const [preparing, setPreparing] = useState(false);
  const [submitting, setSubmitting] = useState(false);
  const making = useMakingSeconds();
  const nameField = useRef<HTMLInputElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const submittingRef = useRef(false);

  useReachabilityToasts(tracking.offline);

  useEffect(() => {
    serviceRequest("/meta").then(
      (meta) => {
        learnMakingSeconds(meta);
        const served = servedStyles(meta);
        if (served && alive.current) setStyles(served);
      },
      () => undefined,
    );
  }, []);

  const takeIn = async (file: File) => {
    if (!mayBePhoto(file)) {
      toast.error("That file isn't a photo. Pick a JPEG, PNG, or HEIC image.");
      return;
    }
    setPreparing(true);
    try {
      const prepared = await preparePhoto(file);
      if (!alive.current) return;
      setPhoto(prepared);
      nameField.current?.focus();
    } catch {
      toast.error("Kivro couldn't open that photo. Try a JPEG or PNG.");
    } finally {
      if (alive.current) setPreparing(false);
    }
  };
  const takeInRef = useRef(takeIn);
  takeInRef.current = takeIn;

  // A pasted image, anywhere in the window while this page is shown, becomes the photo; pasted text is left alone.
  useEffect(() => {
    const take = (image: File) => {
      setCameraOpen(false);
      void takeInRef.current(image);
    };
    const onPaste = (event: ClipboardEvent) => {
      const pasted = pastedPhoto(event.clipboardData);
      if (pasted === null) return;
      event.preventDefault();
      event.stopPropagation();
      if (pasted !== "clipboard") take(pasted);
      else void clipboardPhoto().then((image) => image && alive.current && take(image));
    };
    window.addEventListener("paste", onPaste, true);
    return () => window.removeEventListener("paste", onPaste, true);
  }, []);

  const parts = { hasPhoto: photo !== null, name, description };
  const summary = formSummary(parts, styleId, making);
  const ready = !summary.missing && !preparing && !submitting;

  const submit = async () => {
    if (submittingRef.current) return;
    const problem = submitProblem(parts);
    if (problem) {
      if (problem.focusName) nameField.current?.focus();
      toast.error(problem.text);
      return;
    }
    submittingRef.current = true;
    setSubmitting(true);
    const trimmedName = name.trim();
    const notes = description.trim();
    const form = new FormData();
    form.append("name", trimmedName);
    if (notes !== "") form.append("notes", notes);
    form.append("style", styleId);
    form.append("quality", "medium");
    form.append("image", photo!.file, "photo");
    try {
      const answer = await serviceRequest<{ pet?: ServicePet }>("/pets", { method: "POST", body: form });
      const job = answer?.pet;
      if (!job || typeof job.id !== "string") throw new Error("The Kivro server returned an error (204).");
      tracking.track(job);
      toast.success(making === null ? `Making ${trimmedName}.` : `Making ${trimmedName}. It takes ${makingTimeText(making)}.`);
      if (alive.current) {
        setName("");
        setDescription("");
        setPhoto(null);
      }
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      submittingRef.current = false;
      if (alive.current) setSubmitting(false);
    }
  };

  const onFormKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" || event.isComposing) return;
    if (event.ctrlKey || event.metaKey) {
      event.preventDefault();
      void submit();
    } else if (event.target === nameField.current) {
      event.preventDefault();
      if (ready) void submit();
    }
  };

  const mac = isMac();
  const styleIds = styles.map((style) => style.id);
  const blurb = styleBlurb(styleId);
  return (
    <div class="page-content create">
      <PageHead
        title="Create Pet"
        subtitle={`Turn a photo into a pet with 10 animations.${making === null ? "" : ` It takes ${makingTimeText(making)}.`}`}
      />
      <JobsSection tracking={tracking} />
      <section class="section" aria-labelledby="create-form-title">
        <SectionTitle id="create-form-title">New pet</SectionTitle>
        <div class="card create-form" onKeyDown={onFormKey}>
          <div class="create-top">
            <PhotoSlot
              photo={photo ? { preview: photo.preview } : null}
              preparing={preparing}
              mac={mac}
              onFile={(file) => void takeIn(file)}
              onFileRefused={() => toast.error("That isn't a photo. Drop a JPEG, PNG, or HEIC image.")}
              onCamera={() => setCameraOpen(true)}
              onRemove={() => setPhoto(null)}
              onDropped={() => setCameraOpen(false)}
            />
            <div class="create-fields">
              <label class="field">
                <span class="field-label">Name</span>
                <input
                  ref={nameField}
                  class="input"
                  type="text"
                  value={name}
                  maxLength={maxNameLength}
                  placeholder="Biscuit"
                  autoComplete="off"
                  spellcheck={false}
                  onInput={(event) => setName(event.currentTarget.value)}
                />
              </label>
              <label class="field create-description">
                <span class="field-label field-label-split">
                  <span>
                    Description <span class="field-extra">· a few words about your pet</span>
                  </span>
                  <span class="field-count">
                    {description.length}/{maxDescriptionLength}
                  </span>
                </span>
                <textarea
                  class="input"
                  rows={4}
                  value={description}
                  maxLength={maxDescriptionLength}
                  placeholder="A chubby orange cat with a white chest and a green collar"
                  onInput={(event) => setDescription(event.currentTarget.value)}
                />
              </label>
              <div class="field">
                <span class="field-label" id="create-style-label">
                  Style <span class="field-extra">· {blurb}</span>
                </span>
                <div
                  class="segmented create-styles"
                  role="radiogroup"
                  aria-label="Style"
                  onKeyDown={radioKeys(styleIds, styleIds.includes(styleId) ? styleId : null, setStyleId)}
                >
                  {styles.map((style) => {
                    const chosen = style.id === styleId;
                    const focusable = chosen || (!styleIds.includes(styleId) && style === styles[0]);
                    return (
                      <button
                        type="button"
                        role="radio"
                        key={style.id}
                        aria-checked={chosen}
                        tabIndex={focusable ? 0 : -1}
                        onClick={() => setStyleId(style.id)}
                      >
                        {styleButtonLabel(style)}
                      </button>
                    );
                  })}
                </div>
              </div>
            </div>
          </div>
          <p class="create-privacy">
            <Icon name="lock" size={10} />
            <span>
              <strong>Your photo isn't kept.</strong> It's sent once to draw your pet, then deleted. Nobody looks at it.
            </span>
          </p>
          <div class="create-foot">
            <p class="create-summary">
              {summary.missing ? (
                <span class="muted">{summary.text}</span>
              ) : (
                <>
                  <strong>{summary.name}</strong>
                  {summary.rest}
                </>
              )}
            </p>
            <kbd class="create-shortcut">{mac ? "⌘↵" : "Ctrl+↵"}</kbd>
            <button type="button" class="btn btn-primary create-submit" disabled={!ready} onClick={() => void submit()}>
              {submitting ? "Starting…" : "Create pet"}
            </button>
          </div>
        </div>
      </section>
      {cameraOpen ? (
        <CameraView
          onClose={() => setCameraOpen(false)}
          onCapture={(file) => {
            setCameraOpen(false);
            void takeIn(file);
          }}
        />
      ) : null}
    </div>
  );
}
