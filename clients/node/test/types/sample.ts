// Compiled by `tsc --strict --noEmit` (never run): a parent that narrows every reply and every
// event through the shipped declarations. A declaration that stopped telling the shapes apart
// fails the compilation: each branch reads members that only its shape has, and the `never`
// checks fail when a shape is added that no branch handles.
import { createClient, HelperError } from '../../index.js';
import type { ControlLine, KivoNativeLine, LinesOf, WatcherEvent } from '../../index.js';

function unreachable(value: never): never {
  throw new Error(`unhandled ${JSON.stringify(value)}`);
}

export async function parent(helper: string): Promise<string[]> {
  const client = createClient({ helper, timeoutMs: 5000 });
  const seen: string[] = [];

  const health = await client.health();
  const protocol: 1 = health.protocol;
  seen.push(`${health.version} ${health.platform} ${protocol}`);

  const permissions = await client.permissions({ request: 'accessibility' });
  const both: boolean = permissions.accessibility && permissions.inputMonitoring;
  seen.push(String(both));

  const captured = await client.capture();
  if (captured.ok) {
    const kind: 'selection' | 'full-text' = captured.kind;
    seen.push(`${captured.pid} ${captured.text}`);
    const replaced = await client.replace(captured.text, captured.text.toUpperCase(), { kind });
    if (replaced.ok) seen.push(replaced.textAfter);
    else seen.push(replaced.reason);
  } else {
    const bundle: string | undefined = captured.bundleId;
    seen.push(`${captured.reason} ${bundle ?? ''}`);
  }

  try {
    const display = await client.foregroundDisplay();
    const app: string | null = display.app;
    const { x, y, width, height } = display.bounds;
    seen.push(`${app ?? 'unknown'} ${display.coordinateSpace} ${x} ${y} ${width} ${height}`);
  } catch (error) {
    if (error instanceof HelperError && error.kind === 'failed') seen.push(`${error.status}: ${error.stderr}`);
    else throw error;
  }

  const watcher = client.watch({ invoke: 'double:Control+KeyK', modes: 'hold:Space' });
  const ready = await watcher.ready;
  const history: boolean = ready.editorHistory;
  seen.push(String(history));
  watcher.on('event', (event: WatcherEvent) => {
    switch (event.event) {
      case 'ready':
        seen.push(`protocol ${event.protocol}`);
        break;
      case 'invoke':
        watcher.pickerOn();
        break;
      case 'select': {
        const number: number = event.number;
        seen.push(`select ${number}`);
        watcher.pickerOff();
        break;
      }
      case 'modes':
      case 'cancel':
      case 'pointer':
        watcher.control('picker:off');
        break;
      default:
        unreachable(event);
    }
  });
  watcher.on('exit', (exit) => seen.push(`exit ${exit.status} ${exit.error?.kind ?? ''}`));
  const line: ControlLine = 'quit';
  watcher.control(line);
  const { status } = await watcher.exited;
  seen.push(String(status));
  return seen;
}

// Every line of the protocol, told apart by `ok` and `event` and by the members only one has.
export function describe(line: KivoNativeLine): string {
  if ('event' in line) return line.event;
  if ('accessibility' in line) return `permissions ${line.inputMonitoring}`;
  if ('coordinateSpace' in line) return `display ${line.bounds.width}`;
  if (!line.ok) return `failure ${line.reason}`;
  if ('protocol' in line) return `health ${line.version}`;
  if ('kind' in line) return `capture ${line.text}`;
  return `replace ${line.textAfter}`;
}

// The map from command to its lines names exactly the commands that write any.
export const replyOf: { [Word in keyof LinesOf]: (line: LinesOf[Word]) => string } = {
  health: (line) => line.version,
  permissions: (line) => String(line.accessibility),
  'ax-capture': (line) => (line.ok ? line.text : line.reason),
  'ax-replace': (line) => (line.ok ? line.textAfter : line.reason),
  'foreground-display': (line) => String(line.bounds.x),
  'watch-shortcut': (line) => line.event,
};
