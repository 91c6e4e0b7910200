// Installed before the page's scripts: a recording AudioContext, so tests read the graph a
// sound builds (nodes, connections, parameter automation) instead of listening to it.
(() => {
  const Real = window.AudioContext;
  const log = { contexts: [], nodes: [] };
  window.__audio = log;
  const tag = (n, kind) => {
    n.__kind = kind;
    n.__id = log.nodes.length;
    n.__out = [];
    log.nodes.push(n);
    return n;
  };
  class RecordingAudioContext extends Real {
    constructor(...a) {
      super(...a);
      log.contexts.push(this);
      tag(this.destination, 'Destination');
    }
  }
  for (const m of ['createOscillator', 'createGain', 'createBiquadFilter', 'createStereoPanner',
    'createBufferSource', 'createConvolver', 'createDynamicsCompressor']) {
    const orig = Real.prototype[m];
    RecordingAudioContext.prototype[m] = function (...a) { return tag(orig.apply(this, a), m.slice(6)); };
  }
  for (const m of ['setValueAtTime', 'linearRampToValueAtTime', 'exponentialRampToValueAtTime']) {
    const orig = AudioParam.prototype[m];
    AudioParam.prototype[m] = function (v, t) {
      (this.__ev || (this.__ev = [])).push([m.replace('ToValueAtTime', '').replace('ValueAtTime', ''), v, t]);
      return orig.call(this, v, t);
    };
  }
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (this.__out) this.__out.push(target);
    return connect.call(this, target, ...rest);
  };
  for (const m of ['start', 'stop']) {
    const orig = AudioScheduledSourceNode.prototype[m];
    AudioScheduledSourceNode.prototype[m] = function (...a) {
      this['__' + m] = a;
      return orig.apply(this, a);
    };
  }
  window.AudioContext = RecordingAudioContext;

  // Plain data about every node made from index `from` on.
  window.__audioSummary = (from = 0) => log.nodes.slice(from).map((n) => {
    const params = {};
    for (const p of ['gain', 'frequency', 'detune', 'Q', 'pan', 'threshold', 'knee', 'ratio', 'attack', 'release']) {
      if (n[p] instanceof AudioParam) params[p] = { value: n[p].value, ev: n[p].__ev || [] };
    }
    const out = n.__out.map((t) => {
      if (t instanceof AudioNode) return t.__id;
      for (const src of log.nodes) {
        for (const p of ['gain', 'frequency', 'detune', 'pan']) if (src[p] === t) return src.__id + '.' + p;
      }
      return '?';
    });
    const buf = n.buffer ? { channels: n.buffer.numberOfChannels, length: n.buffer.length,
      rate: n.buffer.sampleRate } : null;
    return { id: n.__id, kind: n.__kind, type: n.type, params, out, buf, start: n.__start, stop: n.__stop };
  });
})();
