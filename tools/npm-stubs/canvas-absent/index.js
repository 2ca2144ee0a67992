throw new Error('native canvas is not installed');
