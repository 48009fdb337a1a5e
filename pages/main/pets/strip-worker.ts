// Makes frame strips off the page's thread (see strip-cut.ts). Answers "unsupported" when this web view has no
// canvases in workers, so the page makes its strips itself.
import { cutStrip, type StripAnswer, type StripRequest } from "./strip-cut";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<{ job: number; request: StripRequest }>) => void) | null;
  postMessage: (message: { job: number; answer: StripAnswer }) => void;
};

scope.onmessage = (event) => {
  const { job, request } = event.data;
  if (typeof OffscreenCanvas !== "function") {
    scope.postMessage({ job, answer: "unsupported" });
    return;
  }
  cutStrip(request).then(
    (answer) => scope.postMessage({ job, answer }),
    () => scope.postMessage({ job, answer: null }),
  );
};
