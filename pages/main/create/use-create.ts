// Create Pet's form: the photo (picked, dropped, pasted or taken), name, description and style, the styles the
// service offers, and sending it all to the service as a new job for the tracker.

import { useEffect, useRef, useState } from "preact/hooks";
import { serviceRequest, type ServicePet } from "../../shared/service";
import { learnMakingSeconds, makingTimeText, useMakingSeconds } from "../jobs/estimate";
import type { JobTracking } from "../jobs/use-tracker";
import { errorText } from "../ui/errors";
import { toast } from "../ui/toast-store";
import { builtInStyles, defaultStyleId, formSummary, servedStyles, type Style, submitProblem } from "./form";
import { clipboardPhoto, mayBePhoto, pastedPhoto, type PreparedPhoto, preparePhoto } from "./photo";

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

/** The form's state and what it does; a page shows it and the jobs under way. */
export function useCreatePet(tracking: JobTracking) {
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

  return {
    styles,
    styleId,
    setStyleId,
    name,
    setName,
    description,
    setDescription,
    photo,
    setPhoto,
    preparing,
    submitting,
    cameraOpen,
    setCameraOpen,
    making,
    nameField,
    takeIn,
    summary,
    ready,
    submit,
    onFormKey,
  };
}
