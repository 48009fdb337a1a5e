// Loaded before a page's own scripts: every live audio context the page makes also feeds a recorder of peak
// levels per block (in audio time), so that a test can hear what the page actually played.
(() => {
  window.__contexts = [];
  const Base = window.AudioContext;
  window.AudioContext = class RecordedAudioContext extends Base {
    constructor(options) {
      super(options);
      const tap = super.createGain();
      const recorder = super.createScriptProcessor(256, 1, 1);
      this.blocks = [];
      recorder.onaudioprocess = (event) => {
        const samples = event.inputBuffer.getChannelData(0);
        let peak = 0;
        for (let i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
        this.blocks.push([event.playbackTime, peak]);
      };
      tap.connect(recorder);
      recorder.connect(super.destination);
      this.tap = tap;
      // Held here: a script processor nothing refers to is collected and stops recording.
      this.recorder = recorder;
      window.__contexts.push(this);
    }
    get destination() {
      return this.tap;
    }
  };
})();
