import { act, fireEvent, render, screen } from '@testing-library/react';
import { Check, Mic, Sparkles } from 'lucide-react';
import { describe, expect, it, vi } from 'vitest';
import type { SettingsDto } from '../../bridge/types';
import { useSettings } from '../stores/settings';
import { PipelineHero } from './PipelineHero';
import { SettingsPage } from './settingsFrame';
import { ToggleSwitch } from './ToggleSwitch';

describe('ToggleSwitch', () => {
  it('asks its owner for the opposite and stays put until the owner passes it', () => {
    const onChange = vi.fn();
    const { rerender } = render(<ToggleSwitch on={false} onChange={onChange} label="AI clean-up" />);
    const toggle = screen.getByRole('switch', { name: 'AI clean-up' });
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenCalledWith(true);
    expect(toggle).toHaveAttribute('aria-checked', 'false');

    rerender(<ToggleSwitch on onChange={onChange} label="AI clean-up" />);
    expect(toggle).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(toggle);
    expect(onChange).toHaveBeenLastCalledWith(false);
  });

  it('hides its track from assistive technology and never starts a window drag', () => {
    render(<ToggleSwitch on onChange={() => undefined} label="x" />);
    const toggle = screen.getByRole('switch');
    expect(toggle.children).toHaveLength(1);
    expect(toggle.firstElementChild).toHaveAttribute('aria-hidden', 'true');
    expect(toggle).toHaveAttribute('data-drag-region', 'false');
  });
});

describe('PipelineHero', () => {
  it('draws three steps with their flags and switches its stage from the footer', () => {
    const onChange = vi.fn();
    render(
      <PipelineHero
        caption="Your pipeline"
        steps={[
          { icon: Mic, label: 'Speak', sublabel: 'hold the key', highlighted: true },
          { icon: Sparkles, label: 'Clean up', sublabel: 'AI', dimmed: true },
          { icon: Check, label: 'Paste', sublabel: 'anywhere' },
        ]}
        footer={{
          title: 'AI clean-up',
          chip: { text: 'Cloud', tone: 'tinted' },
          description: 'Tidies the text.',
          toggle: { on: false, onChange },
        }}
      />,
    );
    const steps = screen.getAllByText(/^(Speak|Clean up|Paste)$/).map((label) => label.parentElement!);
    expect(steps.map((s) => [s.dataset.highlighted, s.dataset.dimmed])).toEqual([
      ['true', 'false'],
      ['false', 'true'],
      ['false', 'false'],
    ]);
    fireEvent.click(screen.getByRole('switch', { name: 'AI clean-up' }));
    expect(onChange).toHaveBeenCalledWith(true);
  });
});

describe('SettingsPage', () => {
  it('shows only "Loading…" until the settings store holds settings', () => {
    useSettings.setState({ settings: null });
    const { rerender } = render(
      <SettingsPage>
        <p>content</p>
      </SettingsPage>,
    );
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    expect(screen.queryByText('content')).toBeNull();
    act(() => useSettings.setState({ settings: {} as SettingsDto }));
    rerender(
      <SettingsPage>
        <p>content</p>
      </SettingsPage>,
    );
    expect(screen.getByText('content')).toBeInTheDocument();
    expect(screen.queryByText('Loading…')).toBeNull();
  });
});
