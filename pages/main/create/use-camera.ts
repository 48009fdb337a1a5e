// The camera's state: the stream, the countdown, the capture of a mirrored, cropped JPEG, and the keys of the
// full-window view (Escape closes, Tab stays inside, Space and Enter work the shutter).

import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

/** JPEG quality of a camera photo. */
const cameraJpegQuality = 0.92;
const countdownFrom = 3;
const countdownStepMs = 1000;

export const cameraTexts = {
  unsupported: "This computer can't open the camera from Kivro. Use Upload instead.",
  denied: "Kivro isn't allowed to use the camera. Turn it on in System Settings → Privacy & Security → Camera, or use Upload.",
  missing: "No camera was found. Use Upload instead.",
  failed: "The camera couldn't be opened. Use Upload instead.",
};

/** The text for a refused camera request, by the error's name. */
export function cameraErrorText(error: unknown): string {
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "NotAllowedError" || name === "PermissionDeniedError" || name === "SecurityError") return cameraTexts.denied;
  if (name === "NotFoundError" || name === "DevicesNotFoundError" || name === "OverconstrainedError") return cameraTexts.missing;
  return cameraTexts.failed;
}

/**
 * The largest centred part of a `frameWidth` × `frameHeight` frame with the aspect ratio of a `boxWidth` ×
 * `boxHeight` box (the frame's own ratio when the box has no size), in frame pixels.
 */
export function centredCrop(frameWidth: number, frameHeight: number, boxWidth: number, boxHeight: number) {
  const ratio = boxWidth > 0 && boxHeight > 0 ? boxWidth / boxHeight : frameWidth / frameHeight;
  let width = frameWidth;
  let height = frameWidth / ratio;
  if (height > frameHeight) {
    height = frameHeight;
    width = frameHeight * ratio;
  }
  width = Math.max(1, Math.round(width));
  height = Math.max(1, Math.round(height));
  return { x: Math.round((frameWidth - width) / 2), y: Math.round((frameHeight - height) / 2), width, height };
}

const focusableSelector = "button:not([disabled])";

export interface CameraProps {
  onClose: () => void;
  /** The photo taken: "camera.jpg", JPEG. */
  onCapture: (file: File) => void;
}

/**
 * The camera view's state and its elements' refs. Every track of the stream stops when the view closes, also a
 * stream that arrives after that.
 */
export function useCamera({ onClose, onCapture }: CameraProps) {
  const dialog = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const shutter = useRef<HTMLButtonElement>(null);
  const stream = useRef<MediaStream | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [timer, setTimer] = useState(false);
  const [count, setCount] = useState<number | null>(null);
  const [flash, setFlash] = useState(0);
  const capturing = useRef(false);

  const actions = useRef({ onClose, onCapture });
  actions.current = { onClose, onCapture };

  useEffect(() => {
    let open = true;
    const devices = navigator.mediaDevices;
    if (!devices || typeof devices.getUserMedia !== "function") {
      setError(cameraTexts.unsupported);
      return;
    }
    devices.getUserMedia({ video: { width: { ideal: 1920 }, height: { ideal: 1080 } }, audio: false }).then(
      (given) => {
        if (!open) {
          for (const track of given.getTracks()) track.stop();
          return;
        }
        stream.current = given;
        const element = video.current;
        if (element) {
          element.srcObject = given;
          void element.play().catch(() => undefined);
        }
      },
      (refused: unknown) => open && setError(cameraErrorText(refused)),
    );
    return () => {
      open = false;
      for (const track of stream.current?.getTracks() ?? []) track.stop();
      stream.current = null;
    };
  }, []);

  // Focus comes into the view and goes back to where it was when the view closes.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    dialog.current?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);

  const capture = () => {
    const element = video.current;
    const frame = box.current;
    if (!element || !element.videoWidth || !element.videoHeight || capturing.current) return;
    capturing.current = true;
    const crop = centredCrop(element.videoWidth, element.videoHeight, frame?.clientWidth ?? 0, frame?.clientHeight ?? 0);
    const canvas = document.createElement("canvas");
    canvas.width = crop.width;
    canvas.height = crop.height;
    const context = canvas.getContext("2d");
    if (!context) {
      capturing.current = false;
      return;
    }
    // Drawn as the user sees it: mirrored.
    context.translate(crop.width, 0);
    context.scale(-1, 1);
    context.drawImage(element, crop.x, crop.y, crop.width, crop.height, 0, 0, crop.width, crop.height);
    setFlash((n) => n + 1);
    canvas.toBlob(
      (blob) => {
        capturing.current = false;
        if (!blob) {
          setError(cameraTexts.failed);
          return;
        }
        actions.current.onCapture(new File([blob], "camera.jpg", { type: "image/jpeg" }));
      },
      "image/jpeg",
      cameraJpegQuality,
    );
  };

  const counting = count !== null;
  const canShoot = ready && !counting && error === null;
  const shoot = () => {
    if (!canShoot) return;
    if (timer) setCount(countdownFrom);
    else capture();
  };

  useEffect(() => {
    if (count === null) return;
    const step = setTimeout(() => {
      if (count > 1) {
        setCount(count - 1);
      } else {
        setCount(null);
        capture();
      }
    }, countdownStepMs);
    return () => clearTimeout(step);
  }, [count]);

  const keys = useRef({ shoot, canShoot });
  keys.current = { shoot, canShoot };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        actions.current.onClose();
        return;
      }
      if (event.key === "Tab") {
        const items = [...(dialog.current?.querySelectorAll<HTMLElement>(focusableSelector) ?? [])];
        const index = items.indexOf(document.activeElement as HTMLElement);
        if (items.length === 0) event.preventDefault();
        else if (event.shiftKey && index <= 0) {
          event.preventDefault();
          items[items.length - 1].focus();
        } else if (!event.shiftKey && (index === -1 || index === items.length - 1)) {
          event.preventDefault();
          items[0].focus();
        }
        return;
      }
      if (event.key !== " " && event.key !== "Enter") return;
      // Another button of the view with the focus does its own job; anywhere else the keys work the shutter.
      const focused = document.activeElement;
      if (focused instanceof HTMLButtonElement && focused !== shutter.current && dialog.current?.contains(focused)) return;
      event.preventDefault();
      event.stopPropagation();
      if (!event.repeat) keys.current.shoot();
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, []);

  /** The picture has a size: the shutter may work. */
  const videoSized = () => {
    if ((video.current?.videoWidth ?? 0) > 0) setReady(true);
  };

  const toggleTimer = (event: MouseEvent) => {
    setTimer((on) => !on);
    // After a click the keys go back to the shutter; from the keyboard the focus stays to toggle again.
    if (event.detail > 0) dialog.current?.focus();
  };

  return { dialog, box, video, shutter, error, ready, videoSized, timer, toggleTimer, count, counting, flash, canShoot, shoot };
}
