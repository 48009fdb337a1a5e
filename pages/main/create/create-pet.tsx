import { PageHead, SectionTitle, radioKeys } from "../ui/controls";
import { Icon } from "../ui/icon";
import { makingTimeText } from "../jobs/estimate";
import { JobCard } from "../jobs/job-card";
import type { JobTracking } from "../jobs/use-tracker";
import { toast } from "../ui/toast-store";
import { CameraView } from "./camera";
import { maxDescriptionLength, maxNameLength } from "../../shared/names";
import { isMac, styleBlurb, styleButtonLabel } from "./form";
import { PhotoSlot } from "./photo-slot";
import { useCreatePet } from "./use-create";
import "./create.css";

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
  const form = useCreatePet(tracking);
  const mac = isMac();
  const styleIds = form.styles.map((style) => style.id);
  const blurb = styleBlurb(form.styleId);
  return (
    <div class="page-content create">
      <PageHead
        title="Create Pet"
        subtitle={`Turn a photo into a pet with 10 animations.${form.making === null ? "" : ` It takes ${makingTimeText(form.making)}.`}`}
      />
      <JobsSection tracking={tracking} />
      <section class="section" aria-labelledby="create-form-title">
        <SectionTitle id="create-form-title">New pet</SectionTitle>
        <div class="card create-form" onKeyDown={form.onFormKey}>
          <div class="create-top">
            <PhotoSlot
              photo={form.photo ? { preview: form.photo.preview } : null}
              preparing={form.preparing}
              mac={mac}
              onFile={(file) => void form.takeIn(file)}
              onFileRefused={() => toast.error("That isn't a photo. Drop a JPEG, PNG, or HEIC image.")}
              onCamera={() => form.setCameraOpen(true)}
              onRemove={() => form.setPhoto(null)}
              onDropped={() => form.setCameraOpen(false)}
            />
            <div class="create-fields">
              <label class="field">
                <span class="field-label">Name</span>
                <input
                  ref={form.nameField}
                  class="input"
                  type="text"
                  value={form.name}
                  maxLength={maxNameLength}
                  placeholder="Biscuit"
                  autoComplete="off"
                  spellcheck={false}
                  onInput={(event) => form.setName(event.currentTarget.value)}
                />
              </label>
              <label class="field create-description">
                <span class="field-label field-label-split">
                  <span>
                    Description <span class="field-extra">· a few words about your pet</span>
                  </span>
                  <span class="field-count">
                    {form.description.length}/{maxDescriptionLength}
                  </span>
                </span>
                <textarea
                  class="input"
                  rows={4}
                  value={form.description}
                  maxLength={maxDescriptionLength}
                  placeholder="A chubby orange cat with a white chest and a green collar"
                  onInput={(event) => form.setDescription(event.currentTarget.value)}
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
                  onKeyDown={radioKeys(styleIds, styleIds.includes(form.styleId) ? form.styleId : null, form.setStyleId)}
                >
                  {form.styles.map((style) => {
                    const chosen = style.id === form.styleId;
                    const focusable = chosen || (!styleIds.includes(form.styleId) && style === form.styles[0]);
                    return (
                      <button
                        type="button"
                        role="radio"
                        key={style.id}
                        aria-checked={chosen}
                        tabIndex={focusable ? 0 : -1}
                        onClick={() => form.setStyleId(style.id)}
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
              {form.summary.missing ? (
                <span class="muted">{form.summary.text}</span>
              ) : (
                <>
                  <strong>{form.summary.name}</strong>
                  {form.summary.rest}
                </>
              )}
            </p>
            <kbd class="create-shortcut">{mac ? "⌘↵" : "Ctrl+↵"}</kbd>
            <button type="button" class="btn btn-primary create-submit" disabled={!form.ready} onClick={() => void form.submit()}>
              {form.submitting ? "Starting…" : "Create pet"}
            </button>
          </div>
        </div>
      </section>
      {form.cameraOpen ? (
        <CameraView
          onClose={() => form.setCameraOpen(false)}
          onCapture={(file) => {
            form.setCameraOpen(false);
            void form.takeIn(file);
          }}
        />
      ) : null}
    </div>
  );
}
