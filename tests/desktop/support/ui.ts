// What a representative sees and does in the window, on top of the WebDriver session: elements
// found by their role and visible name, real clicks and key presses.
import { Keys, until, type ElementRef, type Session } from './webdriver';

export type Role = 'button' | 'heading' | 'link' | 'menuitem' | 'option' | 'combobox' | 'alert' | 'checkbox' | 'radio';

// Runs in the page: the first visible element of a role whose accessible name (aria-label, its
// label, or its text) is `name`, or starts with it when `prefix` is set; inside the first element
// matching `within` when that is given (a dialog over the page, say).
const FIND_BY_ROLE = `
  const [role, name, prefix, level, within] = arguments;
  const selectors = {
    button: 'button, [role="button"]',
    heading: level ? 'h' + level + ', [role="heading"][aria-level="' + level + '"]' : 'h1, h2, h3, h4, [role="heading"]',
    link: 'a[href], [role="link"]',
    menuitem: '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]',
    option: '[role="option"], option',
    combobox: '[role="combobox"], select',
    alert: '[role="alert"]',
    checkbox: 'input[type="checkbox"], [role="checkbox"], [role="switch"]',
    radio: 'input[type="radio"], [role="radio"]',
  };
  const norm = (text) => (text || '').replace(/\\s+/g, ' ').trim();
  const nameOf = (el) => {
    const label = el.getAttribute('aria-label');
    if (label) return norm(label);
    const by = el.getAttribute('aria-labelledby');
    if (by) return norm(by.split(/\\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
    if (el.labels && el.labels.length) return norm(el.labels[0].textContent);
    // Marks hidden from assistive technology (an icon, a status glyph) are not part of the name.
    const copy = el.cloneNode(true);
    for (const hidden of copy.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    return norm(copy.textContent);
  };
  const shown = (el) => el.tagName === 'OPTION' || el.getClientRects().length > 0;
  const root = within ? document.querySelector(within) : document;
  if (!root) return null;
  for (const el of root.querySelectorAll(selectors[role])) {
    if (!shown(el)) continue;
    const n = nameOf(el);
    if (prefix ? n.startsWith(name) : n === name) return el;
  }
  return null;
`;

export interface FindOptions {
  prefix?: boolean;
  level?: number;
  timeoutMs?: number;
  /** CSS selector of the element to look in. */
  within?: string;
}

export class Window {
  constructor(readonly session: Session) {}

  /** The element, once it is there (waits up to `timeoutMs`). */
  get(role: Role, name: string, options: FindOptions = {}): Promise<ElementRef> {
    return until(
      `${role} "${name}"${options.within ? ` in ${options.within}` : ''}`,
      () =>
        this.session.execute<ElementRef | null>(
          FIND_BY_ROLE,
          role,
          name,
          options.prefix ?? false,
          options.level ?? 0,
          options.within ?? null,
        ),
      options.timeoutMs,
    );
  }

  /** The form field labelled `label` (an input, select or text area), with or without its " *". */
  field(label: string, options: { within?: string } = {}): Promise<ElementRef> {
    return until(`field "${label}"${options.within ? ` in ${options.within}` : ''}`, () =>
      this.session.execute<ElementRef | null>(
        `const [label, within] = arguments;
         const root = within ? document.querySelector(within) : document;
         for (const l of root ? root.querySelectorAll('label[for]') : []) {
           // A required field's label ends in " *".
           if ((l.textContent || '').replace(/\\s*\\*\\s*$/, '').trim() === label) return document.getElementById(l.htmlFor);
         }
         return null;`,
        label,
        options.within ?? null,
      ),
    );
  }

  async click(role: Role, name: string, options: FindOptions = {}): Promise<void> {
    await this.session.click(await this.get(role, name, options));
  }

  async fill(label: string, text: string, options: { within?: string } = {}): Promise<void> {
    const field = await this.field(label, options);
    await this.session.clear(field);
    await this.session.type(field, text);
  }

  /** The route of the hash router ("/applications"). */
  route(): Promise<string> {
    return this.session.execute<string>('return location.hash.replace(/^#/, "");');
  }

  async waitForRoute(match: (route: string) => boolean, what: string, timeoutMs = 10_000): Promise<string> {
    return until(
      `route ${what}`,
      async () => {
        const route = await this.route();
        return match(route) ? route : null;
      },
      timeoutMs,
    );
  }

  /** Whether the page, or the first element matching `within`, shows the text. */
  async hasText(text: string, within = 'body'): Promise<boolean> {
    return this.session.execute<boolean>(
      'const el = document.querySelector(arguments[1]); return !!el && el.innerText.includes(arguments[0]);',
      text,
      within,
    );
  }

  async waitForText(text: string, timeoutMs = 10_000): Promise<void> {
    await until(`text "${text}"`, () => this.hasText(text), timeoutMs);
  }

  async pressControl(key: string): Promise<void> {
    await this.session.pressKeys([Keys.control, key]);
  }
}

// --- the steps of a representative ------------------------------------------------------------

export async function expectSignInPage(w: Window): Promise<void> {
  await w.get('heading', 'Sign in', { timeoutMs: 15_000 });
  await w.waitForRoute((r) => r === '/login', '/login');
}

export async function signIn(w: Window, email: string, password: string, stayFor?: string): Promise<void> {
  await expectSignInPage(w);
  await w.fill('Email', email);
  await w.fill('Password', password);
  if (stayFor) {
    const select = await w.field('Stay signed in');
    // Clicking the option itself chooses it, without the select's pop-up menu.
    await w.click('option', stayFor);
    await until(`"${stayFor}" chosen`, () =>
      w.session.execute<boolean>('return arguments[0].selectedOptions[0]?.textContent.trim() === arguments[1];', select, stayFor),
    );
  }
  await w.click('button', 'Sign in');
}

/** The case list, where a signed-in representative lands. */
export async function expectCaseList(w: Window, timeoutMs = 15_000): Promise<void> {
  await w.get('heading', 'Cases', { level: 1, timeoutMs });
  await w.waitForRoute((r) => r === '/applications', '/applications');
}

export async function signOut(w: Window): Promise<void> {
  // The button's name is "Account menu" followed by the initials it shows.
  await w.click('button', 'Account menu', { prefix: true });
  await w.click('menuitem', 'Sign out');
}
