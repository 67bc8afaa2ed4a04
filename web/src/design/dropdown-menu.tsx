import type { ComponentProps, ReactNode } from 'react';
import { DropdownMenu as MenuPrimitive } from 'radix-ui';
import { Check, ChevronRight, Circle } from 'lucide-react';
import { mergeClassNames } from './merge-class-names';

/**
 * A menu is not modal: the page behind it stays in the accessibility tree (a modal menu would hide
 * the page's focusable elements from assistive technology while they stay focusable), and a press
 * outside still closes it.
 */
export function DropdownMenu({ modal = false, ...props }: ComponentProps<typeof MenuPrimitive.Root>) {
  return <MenuPrimitive.Root modal={modal} {...props} />;
}
export const DropdownMenuTrigger = MenuPrimitive.Trigger;
export const DropdownMenuGroup = MenuPrimitive.Group;
export const DropdownMenuSub = MenuPrimitive.Sub;
export const DropdownMenuRadioGroup = MenuPrimitive.RadioGroup;

const menuPanel =
  'z-50 min-w-32 overflow-hidden rounded-md border border-border bg-background-elevated p-1 ' +
  'text-foreground-primary shadow-floating motion-popup';
const menuItem =
  'relative flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 text-sm text-foreground-primary ' +
  'outline-none data-[highlighted]:bg-background-hover focus:bg-background-hover ' +
  'data-[disabled]:pointer-events-none data-[disabled]:opacity-50';

/** `container`: the element the panel is drawn into (the page's body when not given). */
export function DropdownMenuContent({
  className,
  sideOffset = 4,
  container,
  ...props
}: ComponentProps<typeof MenuPrimitive.Content> & { container?: HTMLElement | null }) {
  return (
    <MenuPrimitive.Portal container={container}>
      <MenuPrimitive.Content sideOffset={sideOffset} className={mergeClassNames(menuPanel, className)} {...props} />
    </MenuPrimitive.Portal>
  );
}

export function DropdownMenuItem({ className, ...props }: ComponentProps<typeof MenuPrimitive.Item>) {
  return <MenuPrimitive.Item className={mergeClassNames(menuItem, className)} {...props} />;
}

export function DropdownMenuRadioItem({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.RadioItem>) {
  return (
    <MenuPrimitive.RadioItem className={mergeClassNames(`${menuItem} pl-7`, className)} {...props}>
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <MenuPrimitive.ItemIndicator>
          <Circle className="size-2 fill-current text-accent-500" aria-hidden="true" />
        </MenuPrimitive.ItemIndicator>
      </span>
      {children}
    </MenuPrimitive.RadioItem>
  );
}

export function DropdownMenuCheckboxItem({ className, children, ...props }: ComponentProps<typeof MenuPrimitive.CheckboxItem>) {
  return (
    <MenuPrimitive.CheckboxItem className={mergeClassNames(`${menuItem} pl-7`, className)} {...props}>
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <MenuPrimitive.ItemIndicator>
          <Check className="size-4 text-accent-500" aria-hidden="true" />
        </MenuPrimitive.ItemIndicator>
      </span>
      {children}
    </MenuPrimitive.CheckboxItem>
  );
}

/** A row that opens a sub-menu; `hint` (the current choice, say) stands at its end before the chevron. */
export function DropdownMenuSubTrigger({
  className,
  children,
  hint,
  ...props
}: ComponentProps<typeof MenuPrimitive.SubTrigger> & { hint?: ReactNode }) {
  return (
    <MenuPrimitive.SubTrigger className={mergeClassNames(`${menuItem} data-[state=open]:bg-background-hover`, className)} {...props}>
      {children}
      {hint !== undefined && <span className="ml-auto truncate text-xs text-foreground-secondary">{hint}</span>}
      <ChevronRight className={hint !== undefined ? 'size-4 shrink-0' : 'ml-auto size-4 shrink-0'} aria-hidden="true" />
    </MenuPrimitive.SubTrigger>
  );
}

export function DropdownMenuSubContent({ className, ...props }: ComponentProps<typeof MenuPrimitive.SubContent>) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.SubContent className={mergeClassNames(menuPanel, className)} {...props} />
    </MenuPrimitive.Portal>
  );
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<typeof MenuPrimitive.Separator>) {
  return <MenuPrimitive.Separator className={mergeClassNames('-mx-1 my-1 h-px bg-border', className)} {...props} />;
}

export function DropdownMenuLabel({ className, ...props }: ComponentProps<typeof MenuPrimitive.Label>) {
  return <MenuPrimitive.Label className={mergeClassNames('label-caps px-2 py-1.5', className)} {...props} />;
}
