import { useEffect, useRef } from "preact/hooks";
import type { FolderEntry } from "../bridge/onlineApi";
import { sizeText } from "../online/format";
import type { Online } from "../online/onlineState";
import { PreviewStrip } from "./PreviewStrip";
import { breadcrumb, nextSelection } from "./filesModel";
import type { FilesState } from "./filesState";
import "./files.css";
import { tooltip } from "../ui/Tooltip";

/** View > Files: folders and audio files beside the arrange view, heard before they are
    imported. Arrows move the selection, P plays or pauses its preview, Enter opens a folder
    or imports a file; a row dragged onto the timeline is imported where it lands. */
export function FilesPanel({ files, online }: { files: FilesState; online: Online }) {
  const rows = files.rows.value;
  const selectedIndex = files.selected.value;
  const selectedEntry = rows[selectedIndex] as FolderEntry | undefined;
  const list = useRef<HTMLUListElement>(null);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${selectedIndex}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selectedIndex]);

  const activate = (entry: FolderEntry) => {
    if (entry.isDirectory) void files.show(entry.path);
    else void files.importEntries([entry]);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const next = nextSelection(event.key, selectedIndex, rows.length);
    if (next !== null) {
      event.preventDefault();
      files.select(next);
    } else if (event.key === "Enter" && selectedEntry) {
      event.preventDefault();
      activate(selectedEntry);
    } else if ((event.key === "p" || event.key === "P") && !event.ctrlKey && !event.altKey && !event.metaKey && selectedEntry?.isFile) {
      event.preventDefault();
      const source = online.preview.value.source;
      if (source?.kind === "file" && source.path === selectedEntry.path) void online.togglePreview();
      else void online.previewFile(selectedEntry.path, selectedEntry.name);
    }
  };

  return (
    <aside class="files-panel" role="complementary" aria-label="Files" style={{ width: `${files.width.value}px` }}>
      <Splitter files={files} />
      <div class="files-locations" role="toolbar" aria-label="Locations">
        <button type="button" onClick={() => void files.home()}>
          Home
        </button>
        <button type="button" onClick={() => void files.music()}>
          Music
        </button>
        <button type="button" onClick={() => void files.sessions()}>
          Sessions
        </button>
      </div>
      <nav class="files-path" aria-label="Folder path">
        {breadcrumb(files.folder.value).map((crumb) => (
          <button type="button" key={crumb.path} aria-label={`Open folder ${crumb.path}`} onClick={() => void files.show(crumb.path)}>
            {crumb.name}
          </button>
        ))}
      </nav>
      <input
        type="search"
        role="searchbox"
        aria-label="Filter files"
        placeholder="Filter files"
        value={files.filter.value}
        onInput={(event) => {
          files.filter.value = (event.currentTarget as HTMLInputElement).value;
          files.selected.value = -1;
        }}
      />
      <ul
        ref={list}
        class="files-list"
        role="listbox"
        aria-label="Files"
        tabIndex={0}
        aria-activedescendant={selectedEntry ? `files-row-${selectedIndex}` : undefined}
        aria-keyshortcuts="ArrowUp ArrowDown P Enter"
        onKeyDown={onKeyDown}
      >
        {rows.map((entry, index) => (
          <FileRow key={entry.path} entry={entry} index={index} selected={index === selectedIndex} files={files} onOpen={() => activate(entry)} />
        ))}
        {rows.length === 0 && (
          <li class="files-empty" role="presentation">
            {files.problem.value ?? (files.filter.value ? "No file matches the filter." : "No audio files in this folder.")}
          </li>
        )}
      </ul>
      <div class="files-actions">
        <button
          type="button"
          role="switch"
          aria-checked={files.autoPlay.value}
          class={files.autoPlay.value ? "active" : ""}
          onClick={() => files.setAutoPlay(!files.autoPlay.value)}
        >
          Auto-play
        </button>
        <button type="button" aria-disabled={!selectedEntry?.isFile} {...tooltip(selectedEntry?.isFile ? undefined : "Select an audio file to import it.")} onClick={() => selectedEntry?.isFile && void files.importEntries([selectedEntry])}>
          Import
        </button>
      </div>
      <PreviewStrip online={online} />
    </aside>
  );
}

/** One row; a pointer drag from it onto the timeline imports the file there. */
function FileRow({ entry, index, selected, files, onOpen }: { entry: FolderEntry; index: number; selected: boolean; files: FilesState; onOpen: () => void }) {
  const drag = useRef<{ x: number; y: number; moved: boolean } | null>(null);

  return (
    <li
      id={`files-row-${index}`}
      data-index={index}
      role="option"
      aria-selected={selected}
      aria-label={entry.isDirectory ? `${entry.name}, folder` : entry.name}
      class={`files-row ${entry.isDirectory ? "folder" : "audio"} ${selected ? "selected" : ""}`}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        drag.current = { x: event.clientX, y: event.clientY, moved: false };
        (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        const start = drag.current;
        if (start && Math.hypot(event.clientX - start.x, event.clientY - start.y) > 6) start.moved = true;
      }}
      onPointerUp={(event) => {
        const start = drag.current;
        drag.current = null;
        if (start?.moved && entry.isFile) void files.importEntries([entry], { clientX: event.clientX, clientY: event.clientY });
      }}
      onClick={() => files.select(index)}
      onDblClick={onOpen}
    >
      <span class="files-name" aria-hidden="true">
        {entry.isDirectory ? "▸ " : ""}
        {entry.name}
      </span>
      {entry.isFile && (
        <span class="files-size" aria-hidden="true">
          {sizeText(entry.size)}
        </span>
      )}
    </li>
  );
}

/** The panel's left edge: dragged or moved with the arrow keys, it sets the width. */
function Splitter({ files }: { files: FilesState }) {
  const start = useRef<{ x: number; width: number } | null>(null);
  return (
    <div
      class="files-splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize Files"
      tabIndex={0}
      aria-valuenow={files.width.value}
      onPointerDown={(event) => {
        start.current = { x: event.clientX, width: files.width.value };
        (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        if (start.current) files.setWidth(start.current.width + (start.current.x - event.clientX));
      }}
      onPointerUp={() => (start.current = null)}
      onKeyDown={(event) => {
        if (event.key === "ArrowLeft" || event.key === "ArrowRight") {
          event.preventDefault();
          files.setWidth(files.width.value + (event.key === "ArrowLeft" ? 16 : -16));
        }
      }}
    />
  );
}
