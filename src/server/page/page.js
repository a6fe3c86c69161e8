// The page's behaviour: the voices from /voices, and a speech request as the
// audio element's source, so that playback starts with the first sentence.
"use strict";

// A query longer than this goes as a POST body instead (the service reads at
// most 8 KiB of request head); that audio plays once it is all here.
const MAX_QUERY_CHARS = 6000;
const EXTENSIONS = { wav: "wav", mp3: "mp3", opus: "ogg", flac: "flac", pcm: "pcm" };

const $ = (id) => document.getElementById(id);
let voices = [];
let blobUrl = null;

function showError(message) {
  $("error").textContent = message;
  $("error").hidden = message === "";
}

function setStatus(message) {
  $("status").textContent = message;
}

// /voices answers a list, or an object holding one.
function voiceList(json) {
  if (Array.isArray(json)) return json;
  return Array.isArray(json.voices) ? json.voices : [];
}

function speakersOf(voice) {
  const speakers = Array.isArray(voice.speakers) ? voice.speakers : [];
  return speakers.map((s, i) =>
    typeof s === "string" ? { id: i, name: s } : { id: s.id ?? i, name: s.name ?? null });
}

function fillSpeakers() {
  const voice = voices[$("voice").selectedIndex];
  const select = $("speaker");
  select.replaceChildren();
  const speakers = voice ? speakersOf(voice) : [];
  for (const s of speakers) {
    const option = document.createElement("option");
    option.value = s.name ?? String(s.id);
    option.textContent = s.name ? `${s.name} (${s.id})` : String(s.id);
    select.append(option);
  }
  select.disabled = speakers.length < 2;
}

async function loadVoices() {
  try {
    const answer = await fetch("/voices");
    if (!answer.ok) throw new Error(`${answer.status} ${await answer.text()}`);
    voices = voiceList(await answer.json());
  } catch (e) {
    showError(`The voices could not be listed: ${e.message}`);
    return;
  }
  const select = $("voice");
  select.replaceChildren();
  for (const v of voices) {
    const option = document.createElement("option");
    option.value = v.id;
    option.textContent = v.language ? `${v.id} (${v.language})` : v.id;
    select.append(option);
  }
  select.disabled = voices.length === 0;
  $("speak").disabled = voices.length === 0;
  fillSpeakers();
  setStatus(voices.length ? "" : "The service has no voices.");
}

function requestQuery(withText) {
  const q = new URLSearchParams();
  q.set("voice", $("voice").value);
  if (!$("speaker").disabled && $("speaker").value !== "") q.set("speaker", $("speaker").value);
  q.set("rate", $("rate").value);
  q.set("format", $("format").value);
  if (withText) q.set("text", $("text").value);
  return q.toString();
}

// The service's own words for a refused request.
async function refusal(answer) {
  const body = (await answer.text()).trim();
  return `The service answered ${answer.status}${body ? ": " + body : ""}`;
}

function setDownload(href) {
  const link = $("download");
  link.href = href;
  link.download = `speech.${EXTENSIONS[$("format").value]}`;
  link.hidden = false;
}

async function speak(event) {
  event.preventDefault();
  showError("");
  const text = $("text").value;
  const rate = Number($("rate").value);
  if (text.trim() === "") return showError("Type a text to speak.");
  if (!(rate >= 0.2 && rate <= 10)) return showError("The rate goes from 0.2 to 10.");
  if (blobUrl) URL.revokeObjectURL(blobUrl);
  blobUrl = null;
  const player = $("player");
  const playable = $("format").value !== "pcm";
  const url = `/speak?${requestQuery(true)}`;
  setStatus("Speaking…");
  if (url.length <= MAX_QUERY_CHARS) {
    setDownload(url);
    if (!playable) return setStatus("PCM has no header to play: use the download link.");
    player.src = url;
    try {
      await player.play();
    } catch (e) {
      // The element tells no status: asking again gives the service's words.
      const answer = await fetch(url).catch(() => null);
      showError(answer && !answer.ok ? await refusal(answer) : `The audio did not play: ${e.message}`);
      setStatus("");
    }
    return;
  }
  const answer = await fetch(`/speak?${requestQuery(false)}`, { method: "POST", body: text })
    .catch((e) => ({ ok: false, status: 0, text: async () => e.message }));
  if (!answer.ok) {
    setStatus("");
    return showError(await refusal(answer));
  }
  blobUrl = URL.createObjectURL(await answer.blob());
  setDownload(blobUrl);
  if (!playable) return setStatus("PCM has no header to play: use the download link.");
  player.src = blobUrl;
  await player.play().catch((e) => showError(`The audio did not play: ${e.message}`));
}

document.addEventListener("DOMContentLoaded", () => {
  $("speak-form").addEventListener("submit", speak);
  $("voice").addEventListener("change", fillSpeakers);
  $("text").addEventListener("keydown", (e) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) $("speak-form").requestSubmit();
  });
  const player = $("player");
  player.addEventListener("playing", () => setStatus("Playing."));
  player.addEventListener("ended", () => setStatus("Done."));
  loadVoices();
});
