import { Icon } from "../ui/icon";
import { Tip } from "../ui/tip";
import { type CameraProps, useCamera } from "./use-camera";

/**
 * The camera, full window: the live picture mirrored like a mirror, a guide frame, the shutter with an optional
 * 3-second timer.
 */
export function CameraView(props: CameraProps) {
  const { dialog, box, video, shutter, error, ready, videoSized, timer, toggleTimer, count, counting, flash, canShoot, shoot } =
    useCamera(props);
  const { onClose } = props;
  return (
    <div ref={dialog} class="camera" role="dialog" aria-modal="true" aria-label="Take a photo" tabIndex={-1}>
      <div class="camera-drag" data-drag-region />
      <div class="camera-top">
        <Tip text="Close (Esc)">
          <button type="button" class="camera-close" aria-label="Close camera" onClick={onClose}>
            <Icon name="dismiss" size={12} />
          </button>
        </Tip>
      </div>
      <div ref={box} class="camera-view">
        {error === null ? (
          <>
            <video
              ref={video}
              class="camera-video"
              autoplay
              muted
              playsInline
              onLoadedMetadata={videoSized}
              onResize={videoSized}
            />
            <div class="camera-guide" aria-hidden="true" />
            {ready ? null : <p class="camera-status">Starting camera…</p>}
            {counting ? (
              <div class="camera-count" aria-live="assertive">
                {count}
              </div>
            ) : null}
            {flash > 0 ? <div key={flash} class="camera-flash" aria-hidden="true" /> : null}
          </>
        ) : (
          <div class="camera-error" role="alert">
            <p>{error}</p>
            <button type="button" class="btn" onClick={onClose}>
              Back
            </button>
          </div>
        )}
      </div>
      {error === null ? (
        <div class="camera-bar">
          <p class="camera-hint">Fit your cat, dog, other pet, or yourself in the frame. Just the face or the full body both work.</p>
          <Tip text="Take photo (Space)">
            <button
              ref={shutter}
              type="button"
              class="camera-shutter"
              aria-label={timer ? "Take photo in 3 seconds" : "Take photo"}
              disabled={!canShoot}
              onClick={shoot}
            />
          </Tip>
          <div class="camera-bar-end">
            <button
              type="button"
              class="camera-timer"
              aria-pressed={timer}
              onClick={toggleTimer}
            >
              {timer ? "3s timer on" : "3s timer off"}
            </button>
          </div>
        </div>
      ) : null}
    </div>
  );
}
