// A page for looking at every component in each skin and theme. Loaded only in development builds.
import { useState } from 'react';
import { Inbox, Settings } from 'lucide-react';
import { toast } from 'sonner';
import { Alert, AlertBody } from './alert';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
  AlertDialogTrigger,
} from './alert-dialog';
import { Badge, type BadgeVariant } from './badge';
import { BrandMark } from './brand-mark';
import { Button, type ButtonSize, type ButtonVariant } from './button';
import { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from './card';
import { ConfirmDialog } from './confirm-dialog';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, DialogTrigger } from './dialog';
import { useDiscardGuard } from './discard-guard';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from './dropdown-menu';
import { EmptyState } from './empty-state';
import { IconCircle, type IconCircleVariant } from './icon-circle';
import { Input } from './input';
import { Label } from './label';
import { PageHeader } from './page-header';
import { Popover, PopoverContent, PopoverTrigger } from './popover';
import { Switch } from './switch';
import { Table, TableBody, TableCaption, TableCell, TableHead, TableHeader, TableRow } from './table';
import { Textarea } from './textarea';
import { SKINS, useTheme, type Theme } from './theme-provider';
import { Tooltip } from './tooltip';
import { Toaster } from './toaster';
import { submitDialogFormOnEnter } from './submit-on-enter';
import { SearchableSelect } from './searchable-select';
import { AsOfLine, DateTimeText, NowLine } from './date-time';

const PROVINCES = [
  { value: '-', label: '—' },
  { value: 'AB', label: 'Alberta', group: 'West' },
  { value: 'BC', label: 'British Columbia', group: 'West' },
  { value: 'MB', label: 'Manitoba', group: 'Prairies' },
  { value: 'NB', label: 'New Brunswick', group: 'East' },
  { value: 'NL', label: 'Newfoundland and Labrador', group: 'East' },
  { value: 'NS', label: 'Nova Scotia', group: 'East' },
  { value: 'ON', label: 'Ontario', group: 'Centre' },
  { value: 'QC', label: 'Quebec', group: 'Centre', disabled: true },
  { value: 'SK', label: 'Saskatchewan', group: 'Prairies' },
];
const MANY = Array.from({ length: 600 }, (_, i) => ({ value: `v${i}`, label: `Option ${i}` }));

function SelectSamples() {
  const [province, setProvince] = useState('');
  const [many, setMany] = useState('v399');
  return (
    <>
      <div className="w-72">
        <SearchableSelect
          ariaLabel="Province"
          options={PROVINCES}
          value={province}
          onValueChange={setProvince}
          onCreateNew={() => toast('Create new')}
          placeholder="Select a province..."
        />
      </div>
      <div className="w-72">
        <SearchableSelect ariaLabel="Many options" options={MANY} value={many} onValueChange={setMany} />
      </div>
    </>
  );
}

const BUTTON_VARIANTS: ButtonVariant[] = ['primary', 'secondary', 'ghost', 'destructive', 'outline', 'link'];
const BUTTON_SIZES: ButtonSize[] = ['sm', 'default', 'lg'];
const BADGE_VARIANTS: BadgeVariant[] = ['default', 'success', 'warning', 'error', 'info', 'secondary', 'outline'];
const CIRCLE_VARIANTS: IconCircleVariant[] = ['purple', 'indigo', 'teal', 'orange', 'success', 'warning', 'error'];

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="mb-8">
      <h2 className="label-caps mb-3">{title}</h2>
      <div className="flex flex-wrap items-start gap-3">{children}</div>
    </section>
  );
}

function Controls() {
  const { skin, setSkin, theme, setTheme } = useTheme();
  return (
    <div className="flex flex-wrap items-center gap-2">
      {SKINS.map((s) => (
        <Button key={s} size="sm" variant={s === skin ? 'primary' : 'outline'} onClick={() => setSkin(s)}>
          {s}
        </Button>
      ))}
      {(['light', 'dark', 'system'] as Theme[]).map((t) => (
        <Button key={t} size="sm" variant={t === theme ? 'primary' : 'outline'} onClick={() => setTheme(t)}>
          {t}
        </Button>
      ))}
    </div>
  );
}

function EditorDialog() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const guard = useDiscardGuard(text !== '', () => {
    setText('');
    setOpen(false);
  });
  return (
    <>
      <Button variant="secondary" onClick={() => setOpen(true)}>
        Editor with discard guard
      </Button>
      <Dialog open={open} onOpenChange={guard.onOpenChange}>
        <DialogContent>
          <form
            className="grid gap-4"
            onSubmit={(event) => {
              event.preventDefault();
              toast.success('Saved');
              setText('');
              setOpen(false);
            }}
          >
            <DialogHeader>
              <DialogTitle>Edit note</DialogTitle>
              <DialogDescription>Enter submits; closing with text asks first.</DialogDescription>
            </DialogHeader>
            <Label htmlFor="showcase-note">Note</Label>
            <Input
              id="showcase-note"
              value={text}
              onChange={(event) => setText(event.target.value)}
              onKeyDown={(event) => submitDialogFormOnEnter(event)}
            />
            <DialogFooter>
              <Button type="submit">Save</Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
      {guard.question}
    </>
  );
}

function Sample() {
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [on, setOn] = useState(true);
  const [density, setDensity] = useState('comfortable');
  return (
    <div className="bg-background-page p-6 text-foreground-primary">
      <PageHeader
        title="Design system"
        description="Every component in the chosen skin and theme."
        badge={<Badge variant="info">dev</Badge>}
        actions={<BrandMark />}
      />
      <Section title="Brand">
        <BrandMark size="sm" />
        <BrandMark size="md" />
        <BrandMark size="lg" />
        <BrandMark showWordmark={false} />
      </Section>
      <Section title="Buttons">
        {BUTTON_VARIANTS.map((variant) => (
          <Button key={variant} variant={variant}>
            {variant}
          </Button>
        ))}
        {BUTTON_SIZES.map((size) => (
          <Button key={size} size={size} variant="secondary">
            size {size}
          </Button>
        ))}
        <Button loading>Loading</Button>
        <Button disabled>Disabled</Button>
      </Section>
      <Section title="Badges and icon circles">
        {BADGE_VARIANTS.map((variant) => (
          <Badge key={variant} variant={variant}>
            {variant}
          </Badge>
        ))}
        {CIRCLE_VARIANTS.map((variant) => (
          <IconCircle key={variant} variant={variant} size="sm">
            <Settings className="size-4" aria-hidden="true" />
          </IconCircle>
        ))}
      </Section>
      <Section title="Alerts">
        <Alert>
          <AlertBody>Default alert.</AlertBody>
        </Alert>
        <Alert variant="destructive">
          <AlertBody>Destructive alert.</AlertBody>
        </Alert>
        <Alert variant="encouragement">
          <AlertBody>Encouragement alert.</AlertBody>
        </Alert>
      </Section>
      <Section title="Fields">
        <div className="grid w-80 gap-2">
          <Label htmlFor="showcase-name">Name</Label>
          <Input id="showcase-name" placeholder="Placeholder" />
          <Input aria-label="with error" error defaultValue="Wrong value" />
          <Input aria-label="disabled" disabled defaultValue="Disabled" className="peer" />
          <Label>Label after a disabled field</Label>
          <Textarea aria-label="notes" placeholder="Notes" />
          <select className="input-field" aria-label="plain select">
            <option>input-field</option>
          </select>
        </div>
      </Section>
      <Section title="Dialogs, menus and pop-ups">
        <Dialog>
          <DialogTrigger asChild>
            <Button variant="secondary">Dialog</Button>
          </DialogTrigger>
          <DialogContent>
            <DialogHeader>
              <DialogTitle>Dialog title</DialogTitle>
              <DialogDescription>A description of the dialog.</DialogDescription>
            </DialogHeader>
            <DialogFooter>
              <Button>Main action</Button>
            </DialogFooter>
          </DialogContent>
        </Dialog>
        <AlertDialog>
          <AlertDialogTrigger asChild>
            <Button variant="secondary">Alert dialog</Button>
          </AlertDialogTrigger>
          <AlertDialogContent>
            <AlertDialogHeader>
              <AlertDialogTitle>Remove this?</AlertDialogTitle>
              <AlertDialogDescription>It cannot be undone.</AlertDialogDescription>
            </AlertDialogHeader>
            <AlertDialogFooter>
              <AlertDialogCancel>Cancel</AlertDialogCancel>
              <AlertDialogAction variant="destructive">Remove</AlertDialogAction>
            </AlertDialogFooter>
          </AlertDialogContent>
        </AlertDialog>
        <Button variant="secondary" onClick={() => setConfirmOpen(true)}>
          Confirm dialog
        </Button>
        <ConfirmDialog
          open={confirmOpen}
          onOpenChange={setConfirmOpen}
          title="Send the forms?"
          description="Takes two seconds."
          items={['Form one', 'Form two']}
          onConfirm={() => new Promise((resolve) => setTimeout(resolve, 2000))}
        />
        <EditorDialog />
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="outline">Menu</Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent>
            <DropdownMenuLabel>Density</DropdownMenuLabel>
            <DropdownMenuRadioGroup value={density} onValueChange={setDensity}>
              <DropdownMenuRadioItem value="comfortable">Comfortable</DropdownMenuRadioItem>
              <DropdownMenuRadioItem value="compact">Compact</DropdownMenuRadioItem>
            </DropdownMenuRadioGroup>
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={() => toast('Menu item chosen')}>Show a toast</DropdownMenuItem>
          </DropdownMenuContent>
        </DropdownMenu>
        <Popover>
          <PopoverTrigger asChild>
            <Button variant="outline">Popover</Button>
          </PopoverTrigger>
          <PopoverContent>Pop-over content.</PopoverContent>
        </Popover>
        <Tooltip content="A tooltip with some text">
          <Button variant="ghost">Tooltip</Button>
        </Tooltip>
        <div className="flex items-center gap-2">
          <Switch checked={on} onCheckedChange={setOn} aria-label="switch" />
          <Switch disabled aria-label="disabled switch" />
        </div>
      </Section>
      <Section title="Searchable select">
        <SelectSamples />
      </Section>
      <Section title="Date and time">
        <div className="grid gap-2">
          <DateTimeText value={new Date()} />
          <NowLine />
          <AsOfLine asOf="2026-12-20" at={new Date()} />
          <AsOfLine asOf="2026-12-20" at={new Date()} portal />
        </div>
      </Section>
      <Section title="Content blocks">
        <Card hoverable className="w-80">
          <CardHeader>
            <CardTitle>Card title</CardTitle>
            <CardDescription>Display family: serif in porcelain.</CardDescription>
          </CardHeader>
          <CardContent className="text-sm">Card content.</CardContent>
          <CardFooter>
            <Button size="sm">Action</Button>
          </CardFooter>
        </Card>
        <div className="w-[28rem]">
          <Table>
            <TableCaption>A table with a selected row.</TableCaption>
            <TableHeader>
              <TableRow>
                <TableHead>Name</TableHead>
                <TableHead>Status</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              <TableRow>
                <TableCell>First</TableCell>
                <TableCell>
                  <Badge variant="success">open</Badge>
                </TableCell>
              </TableRow>
              <TableRow selected>
                <TableCell>Second (selected)</TableCell>
                <TableCell>
                  <Badge variant="warning">attention</Badge>
                </TableCell>
              </TableRow>
            </TableBody>
          </Table>
        </div>
        <div className="w-96">
          <EmptyState
            icon={Inbox}
            title="Nothing here yet"
            description="Add the first record to see it listed."
            action={{ label: 'Add', onClick: () => toast.success('Added') }}
          />
        </div>
      </Section>
    </div>
  );
}

export default function Showcase() {
  return (
    <main className="min-h-screen bg-background-page p-4">
      <div className="mb-4 flex items-center justify-between">
        <BrandMark />
        <Controls />
      </div>
      <Sample />
      <Toaster />
      <h2 className="label-caps my-4">Every skin side by side</h2>
      <div className="grid gap-4 xl:grid-cols-2">
        {SKINS.flatMap((skin) =>
          (['light', 'dark'] as const).map((theme) => (
            <div
              key={`${skin}-${theme}`}
              data-skin={skin}
              data-theme={theme}
              className="rounded-lg border bg-background-page text-foreground-primary"
            >
              <div className="label-caps p-2">
                {skin} {theme}
              </div>
              <Sample />
            </div>
          )),
        )}
      </div>
    </main>
  );
}
