// The board's terminal page: an xterm.js terminal on a WebSocket to the board.
// Binary frames carry terminal bytes both ways; the board's bytes are code page 437
// (the character set of the board's texts), turned into Unicode here, and what the
// caller types goes back as the same bytes a telnet caller would send.
// Text frames carry small control messages: the window size from here, and the board's
// file offers (a one-time download link, a one-time upload address) from there.
(function () {
  "use strict";

  // Code page 437, bytes 128 to 255.
  const HIGH = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»" +
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" +
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
  const TO_BYTE = new Map();
  for (let i = 0; i < 128; i++) TO_BYTE.set(HIGH[i], 128 + i);

  function decode(bytes) {
    let s = "";
    for (const b of bytes) s += b < 128 ? String.fromCharCode(b) : HIGH[b - 128];
    return s;
  }
  function encode(text) {
    const out = [];
    for (const ch of text) {
      const c = ch.codePointAt(0);
      if (c < 128) out.push(c);
      else out.push(TO_BYTE.has(ch) ? TO_BYTE.get(ch) : 63);   // '?' for what 437 lacks
    }
    return new Uint8Array(out);
  }

  const term = new Terminal({ cursorBlink: true, fontSize: 15, scrollback: 2000,
    theme: { background: "#000000" } });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.loadAddon(new WebLinksAddon.WebLinksAddon());
  term.open(document.getElementById("terminal"));
  window.torvaTerminal = term;   // for the page's tests and the curious
  fit.fit();
  term.focus();

  // The status note: what is going on stays; a note of what is over (a file received,
  // or not) goes after a few seconds or at the next key, and a click sends any note away.
  const status = document.getElementById("status");
  let statusTimer = 0;
  let statusLasting = false;
  function show(text, lasting) {
    clearTimeout(statusTimer);
    statusLasting = !!lasting;
    status.textContent = text;
    status.hidden = !text;
    if (text && !lasting) statusTimer = setTimeout(function () { status.hidden = true; }, 5000);
  }
  function showWhile(text) { show(text, true); }
  status.addEventListener("click", function () { status.hidden = true; });

  // "512 bytes", "4 MiB", "1.5 KiB", as the board writes sizes.
  function sizeText(bytes) {
    if (bytes < 1024) return bytes + (bytes === 1 ? " byte" : " bytes");
    const units = ["KiB", "MiB", "GiB", "TiB"];
    let size = bytes / 1024, unit = 0;
    while (size >= 1024 && unit + 1 < units.length) { size /= 1024; unit++; }
    const tenths = Math.round(size * 10) / 10;
    return (tenths < 10 && tenths % 1 !== 0 ? tenths.toFixed(1) : String(Math.round(size))) + " " + units[unit];
  }

  const scheme = location.protocol === "https:" ? "wss://" : "ws://";
  const socket = new WebSocket(scheme + location.host + "/term", "torva");
  socket.binaryType = "arraybuffer";
  function control(text) { if (socket.readyState === 1) socket.send(text); }
  function sendSize() { control("resize " + term.cols + " " + term.rows); }

  socket.onopen = function () { sendSize(); };
  socket.onclose = function () { showWhile("The board has closed the connection."); term.options.disableStdin = true; };
  socket.onmessage = function (event) {
    if (typeof event.data !== "string") {
      term.write(decode(new Uint8Array(event.data)));
      return;
    }
    let message;
    try { message = JSON.parse(event.data); } catch (e) { return; }
    if (message.download) download(message);
    else if (message.upload) offerUpload(message);
    else if (message["upload-end"]) closeUpload();
  };
  term.onData(function (data) {
    if (socket.readyState === 1) socket.send(encode(data));
    if (!statusLasting) status.hidden = true;
  });
  term.onResize(sendSize);
  window.addEventListener("resize", function () { fit.fit(); });

  // A file the board offers: fetched here with its progress shown, then saved.
  function download(offer) {
    showWhile("Receiving " + offer.name + " ...");
    fetch(offer.download).then(function (response) {
      if (!response.ok) throw new Error(response.status + " " + response.statusText);
      const total = Number(offer.size) || 0;
      const reader = response.body.getReader();
      const parts = [];
      let got = 0;
      function step() {
        return reader.read().then(function (r) {
          if (r.done) return;
          parts.push(r.value);
          got += r.value.length;
          showWhile("Receiving " + offer.name + ": " + (total ? Math.floor(100 * got / total) + "%" : sizeText(got)));
          return step();
        });
      }
      return step().then(function () { return new Blob(parts); });
    }).then(function (blob) {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = offer.name;
      document.body.appendChild(a);
      a.click();
      a.remove();
      show(offer.name + " received.");
      setTimeout(function () { URL.revokeObjectURL(a.href); }, 60000);
    }).catch(function (e) { show("The file did not arrive: " + e.message); });
    term.focus();
  }

  // The board waits for a file: a picker, then a POST with its progress.
  const box = document.getElementById("upload");
  const picker = document.getElementById("upload-file");
  const sendButton = document.getElementById("upload-send");
  const cancelButton = document.getElementById("upload-cancel");
  const progress = document.getElementById("upload-progress");
  const note = document.getElementById("upload-note");
  let pending = null;

  function offerUpload(offer) {
    pending = offer;
    picker.value = "";
    note.textContent = "At most " + sizeText(Number(offer.limit)) + ".";
    progress.hidden = true;
    sendButton.disabled = false;
    box.hidden = false;
  }
  function closeUpload() {
    pending = null;
    box.hidden = true;
    term.focus();
  }
  cancelButton.addEventListener("click", function () {
    if (pending) control("cancel-upload");
    closeUpload();
  });
  sendButton.addEventListener("click", function () {
    const file = picker.files[0];
    if (!pending || !file) return;
    if (file.size > pending.limit) {
      note.textContent = "That file is larger than the board takes (" + sizeText(Number(pending.limit)) + ").";
      return;
    }
    const request = new XMLHttpRequest();
    request.open("POST", pending.upload + "?name=" + encodeURIComponent(file.name));
    request.upload.onprogress = function (e) {
      if (e.lengthComputable) { progress.max = e.total; progress.value = e.loaded; }
    };
    request.onload = function () { show(file.name + ": " + request.responseText.trim()); closeUpload(); };
    request.onerror = function () { note.textContent = "The upload failed."; };
    progress.hidden = false;
    sendButton.disabled = true;
    request.send(file);
  });
})();
