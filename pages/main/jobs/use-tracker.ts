import { useEffect, useMemo, useState } from "preact/hooks";
import type { ServicePet } from "../../shared/service";
import type { TrackedJob } from "./rules";
import { JobTracker, type TrackerView } from "./tracker";

/** What the shell hands Create Pet: the tracker's view and its operations. */
export interface JobTracking extends TrackerView {
  track: (job: ServicePet) => void;
  dismiss: (id: string) => void;
  retrySave: (job: TrackedJob) => Promise<void>;
}

/** A job tracker for the lifetime of the calling component, checking from its first render on. */
export function useJobTracker(make: () => JobTracker = () => new JobTracker()): JobTracking {
  const [tracker] = useState(make);
  const [view, setView] = useState(() => tracker.view);
  useEffect(() => {
    const stopListening = tracker.subscribe(() => setView(tracker.view));
    const stopChecking = tracker.start();
    return () => {
      stopChecking();
      stopListening();
    };
  }, [tracker]);
  const operations = useMemo(
    () => ({
      track: (job: ServicePet) => tracker.track(job),
      dismiss: (id: string) => tracker.dismiss(id),
      retrySave: (job: TrackedJob) => tracker.retrySave(job),
    }),
    [tracker],
  );
  return useMemo(() => ({ ...view, ...operations }), [view, operations]);
}
